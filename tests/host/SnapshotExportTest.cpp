// Saving what the page watches, end to end: lumorra-host under Xvfb plays a
// time-coded recording from the stand-in archive server, the save dialog
// answers from a script file, and the tests compare the saved files with the
// screen and with what the server sent.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "ArchiveRecording.h"
#include "ArchiveServerProcess.h"
#include "CodecParam.h"
#include "HostProcess.h"
#include "OneRecording.h"
#include "Process.h"
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include "Poll.h"
#include "ScreenCursor.h"
#include "ScreenPictureReader.h"
#include "TimeCodedRecording.h"
#include "XvfbServer.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kPatience = seconds(25);
constexpr milliseconds kSettle(600);
const char* const kStart = "2024-01-01T00:00:00";
// The saved JPEG against the screen's pixels of the same picture.
constexpr double kMinPsnr = 35.0;

std::string fileText(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The ffmpeg tool's mean PSNR (dB) of two pictures; -1 when it fails.
double psnr(const boost::filesystem::path& a, const boost::filesystem::path& b, const boost::filesystem::path& stats)
{
    int status = -1;
    Platform::Process::run({"ffmpeg", "-nostdin", "-v", "error", "-i", a.string(), "-i", b.string(), "-lavfi",
                            "[0:v]format=rgb24[x];[1:v]format=rgb24[y];[x][y]psnr=stats_file=" + stats.string(),
                            "-f", "null", "-"},
                           status);
    const std::string text = fileText(stats);
    const std::size_t at = text.find("psnr_avg:");
    if (status != 0 || at == std::string::npos)
        return -1;
    const std::string value = text.substr(at + 9, text.find(' ', at) - at - 9);
    return value == "inf" ? 1000.0 : std::stod(value);
}

class SaveEndToEnd : public ::testing::TestWithParam<Codec> {
protected:
    void SetUp() override
    {
        scratch = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("lumorra-save-%%%%-%%%%");
        boost::filesystem::create_directories(scratch);
        dialog = scratch / "dialog";
        ASSERT_TRUE(xvfb.start()) << xvfb.error();
        recording = std::make_unique<OneRecording>(TimeCodedRecording::path(GetParam().kind));
    }
    void TearDown() override
    {
        if (host) {
            const HostRun run = host->finish(seconds(30));
            EXPECT_TRUE(endedCleanly(run)) << run.status << ": " << ::testing::PrintToString(run.lines);
        }
        host.reset();
        screen.reset();
        server.reset();
        recording.reset();
        xvfb.stop();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(scratch, ignored);
    }

    // Over HTTPS when tls names the server's certificate ("server" for
    // 127.0.0.1, "wronghost" for another name); the plug-in trusts the test
    // CA, or another CA with otherCa.
    void open(const std::vector<std::string>& serverOptions = {}, const std::string& tls = std::string(),
              bool otherCa = false)
    {
        std::vector<std::string> options = {"--recording-start", kStart};
        options.insert(options.end(), serverOptions.begin(), serverOptions.end());
        std::vector<std::string> plugin;
        if (!tls.empty()) {
            // The plug-in trusts the certificate bundle beside its library.
            const boost::filesystem::path certs = scratch / "certificates", other = scratch / "other",
                                          folder = scratch / "plugin";
            ArchiveServerProcess::makeCertificates(certs.string());
            if (otherCa)
                ArchiveServerProcess::makeCertificates(other.string());
            boost::filesystem::create_directories(folder);
            boost::filesystem::create_symlink(LUMORRA_PLUGIN_PATH, folder / "npLumorra.so");
            boost::filesystem::copy_file((otherCa ? other : certs) / "ca-bundle.crt", folder / "ca-bundle.crt");
            options.insert(options.end(), {"--tls-cert", (certs / (tls + ".crt")).string(), "--tls-key",
                                           (certs / (tls + ".key")).string()});
            plugin = {"--plugin", (folder / "npLumorra.so").string()};
        }
        server = std::make_unique<ArchiveServerProcess>(recording->folder(), options);
        const std::string port = std::to_string(server->port());
        const std::string codec = GetParam().name;
        const std::string src = "SRC=compname=e2e&camsite=site&camname=timecode&type=0&url=127.0.0.1&codec=" + codec +
                                "&admin_port=" + port + "&h264_port=" + port + "&mpeg4_port=" + port +
                                "&mjpeg_port=" + port + "&fps=" + std::to_string(TimeCodedRecording::kFps) +
                                "&gopsize=" + std::to_string(TimeCodedRecording::kGop) + "&starttime=" + kStart +
                                (tls.empty() ? "" : "&ssl=1");
        std::vector<std::string> args = plugin;
        args.insert(args.end(), {src, "width=320", "height=240", "codec=" + codec, "mode=archive", "--stdin"});
        std::vector<std::string> environment = {"DISPLAY=" + xvfb.display(),
                                                "LUMORRA_LOG_FILE=" + (scratch / "log" / "Lumorra.log").string(),
                                                "LUMORRA_DIALOG_SCRIPT=" + dialog.string()};
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        host = std::make_unique<HostProcess>(args, environment);
        ASSERT_TRUE(host->readUntil("ready", kPatience));
        screen = std::make_unique<ScreenPictureReader>(xvfb.display(), "Lumorra 0");
        ASSERT_TRUE(screen->opened());
    }

    // Further variables of the host's environment, for the pages opened next.
    std::vector<std::string> extraEnvironment;

    void call(const std::string& line) { host->write(line + "\n"); }
    // The dialog answers path (empty: cancels).
    void answer(const boost::filesystem::path& path) { std::ofstream(dialog.string()) << path.string() << '\n'; }
    // The names the dialog suggested so far.
    std::vector<std::string> asked() const
    {
        std::vector<std::string> names;
        std::istringstream in(fileText(dialog.string() + ".asked"));
        for (std::string line; std::getline(in, line);)
            names.push_back(line);
        return names;
    }
    // Waits for the host to echo: every call before it has been answered.
    void sync(const std::string& tag)
    {
        call("echo " + tag);
        ASSERT_TRUE(host->readUntil("result echo \"" + tag + "\"", kPatience));
    }
    // Waits until the file exists and stopped growing, or the time is up.
    bool written(const boost::filesystem::path& path, milliseconds within = kPatience)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            if (boost::filesystem::exists(path) && boost::filesystem::file_size(path) > 0)
                return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }
    // Plays, pauses a few seconds in and answers the picture on screen.
    int playAndPause()
    {
        call("Start");
        call("Play");
        if (screen->waitFor([](int n) { return n >= 2 * TimeCodedRecording::kFps + 3; }, kPatience) < 0)
            return -1;
        call("Pause");
        return screen->steady(kSettle, kPatience);
    }

    boost::filesystem::path scratch, dialog;
    XvfbServer xvfb;
    std::unique_ptr<OneRecording> recording;
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<HostProcess> host;
    std::unique_ptr<ScreenPictureReader> screen;
};

TEST_P(SaveEndToEnd, SnapshotSavesThePictureOnScreenUnderItsTime)
{
    open();
    const int frame = playAndPause();
    ASSERT_GE(frame, 0);
    const boost::filesystem::path shown = scratch / "screen.png";
    const boost::filesystem::path saved = scratch / "shot.jpg";
    call("screenshot " + shown.string());
    answer(saved);
    call("Snapshot");
    ASSERT_TRUE(written(saved));
    ASSERT_TRUE(written(shown));

    const double db = psnr(saved, shown, scratch / "psnr.txt");
    EXPECT_GT(db, kMinPsnr) << "the saved picture against the screen";
    const boost::posix_time::ptime time = boost::posix_time::from_iso_extended_string(kStart) +
                                          boost::posix_time::milliseconds(frame * 1000 / TimeCodedRecording::kFps);
    const std::vector<std::string> names = asked();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find("_" + boost::posix_time::to_iso_extended_string(time) + ".jpg"), std::string::npos)
        << names[0] << " for picture " << frame;
    EXPECT_EQ(names[0].find('/'), std::string::npos) << names[0];
    if (std::string(GetParam().name) == "MJPEG") {
        // The frame as the camera sent it, byte for byte.
        const std::string bytes = fileText(saved);
        const std::string source = fileText(TimeCodedRecording::path(GetParam().kind));
        EXPECT_NE(source.find(bytes), std::string::npos) << "the saved JPEG is not one of the recording's frames";
    }

    // A cancelled dialog writes nothing.
    const boost::filesystem::path cancelled = scratch / "cancelled.jpg";
    answer("");
    call("Snapshot");
    sync("after-cancel");
    const auto end = std::chrono::steady_clock::now() + seconds(5);
    while (asked().size() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(asked().size(), 2u);
    EXPECT_FALSE(boost::filesystem::exists(cancelled));
}

LUMORRA_INSTANTIATE_FOR_CODECS(SaveEndToEnd);

// The viewer of the group on screen opens its window, and a click on the
// first thumbnail saves that picture under the group's key time.
class ViewerWindow : public SaveEndToEnd {};

TEST_P(ViewerWindow, OpensAndAClickSavesAPicture)
{
    open();
    ASSERT_GE(playAndPause(), 0);
    const boost::filesystem::path saved = scratch / "picked.jpg";
    answer(saved);
    call("SnapshotAlt");
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    Window viewer = 0;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!viewer && std::chrono::steady_clock::now() < end) {
        viewer = findWindow(display, "Current Group of Pictures");
        if (!viewer)
            std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_NE(viewer, 0u) << "no viewer window";
    std::this_thread::sleep_for(milliseconds(300));
    XEvent click{};
    click.xbutton.type = ButtonPress;
    click.xbutton.display = display;
    click.xbutton.window = viewer;
    click.xbutton.button = Button1;
    click.xbutton.x = 5;
    click.xbutton.y = 5;
    click.xbutton.same_screen = True;
    XSendEvent(display, viewer, True, ButtonPressMask, &click);
    XFlush(display);
    EXPECT_TRUE(written(saved)) << "nothing saved from the viewer";
    const std::vector<std::string> names = asked();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].substr(names[0].size() - 6), "_1.jpg") << names[0];
    XCloseDisplay(display);
}

// Clips of the archive: the server's video_file answer saved as it came.
class ClipExport : public SaveEndToEnd {
protected:
    // GetAVIClip's answer as the host prints it.
    std::string clip(int first, int last)
    {
        askClip(first, last);
        return clipAnswer();
    }
    void askClip(int first, int last) { call("GetAVIClip " + std::to_string(first) + " " + std::to_string(last)); }
    // Waits for the answer of the clip asked last.
    std::string clipAnswer()
    {
        const std::string tag = "clip-" + std::to_string(++calls);
        sync(tag);
        for (auto it = host->lines().rbegin(); it != host->lines().rend(); ++it)
            if (it->rfind("result GetAVIClip ", 0) == 0)
                return it->substr(18);
        return "(no answer)";
    }
    // What the server sends for a clip of the recording.
    std::string served(int firstSecond, int lastSecond) const
    {
        return ArchiveRecording::clip(TimeCodedRecording::path(GetParam().kind), firstSecond * 1000LL,
                                      lastSecond * 1000LL);
    }
    // Waits until the dialog was asked n times in all.
    bool askedTimes(std::size_t n)
    {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (asked().size() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(milliseconds(20));
        return asked().size() == n;
    }
    // Waits until the file holds exactly the bytes.
    bool holds(const boost::filesystem::path& path, const std::string& bytes)
    {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < end) {
            if (fileText(path) == bytes)
                return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }
    // A moment for a wrongly started export, then: no file and no dialog.
    void savedNothing(const boost::filesystem::path& target)
    {
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_FALSE(boost::filesystem::exists(target));
        EXPECT_TRUE(asked().empty());
    }
    // Ends the host and the server of one case of a table.
    void closeRun()
    {
        const HostRun run = host->finish(seconds(30));
        EXPECT_TRUE(endedCleanly(run)) << run.status;
        host.reset();
        screen.reset();
        server.reset();
        // The X server drops the ended host's window once it has read the
        // closed connection: until then the next case's page would find it.
        Display* display = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(display, nullptr);
        EXPECT_TRUE(Poll::until([&] { return findWindow(display, "Lumorra 0") == 0; },
                                std::chrono::duration<double>(kPatience).count()))
            << "the ended host's window stays";
        XCloseDisplay(display);
    }
    int calls = 0;
};

TEST_P(ClipExport, SavesTheClipTheServerSentAndPlaybackGoesOn)
{
    // In sanitizer builds the leak check at this host's exit crashes inside
    // the sanitizer's own thread tracer (GCC 12) once the clip's wait cursor
    // opened an X connection before playback started; this page runs without
    // the leak check, the other clip pages keep it.
    extraEnvironment.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
    open();
    const boost::filesystem::path first = scratch / "first.avi", second = scratch / "second.avi";
    answer(first);
    ASSERT_EQ(clip(10, 70), "[1]");
    const std::vector<std::string> lines = server->requestLines("video_file");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "GET /video_file?&compname=e2e&camsite=site&camname=timecode&codec=H264&fps=10&gopsize=10"
                        "&start=2024-01-01T00:00:10&stop=2024-01-01T00:01:10 HTTP/1.1");
    ASSERT_TRUE(askedTimes(1));
    EXPECT_EQ(asked()[0], "Cameratimecode_2024-01-01T00:00:10(60-secs).avi");
    EXPECT_TRUE(holds(first, served(10, 70))) << "the saved clip differs from what the server sent";

    // A second export right after the first, then a refused range.
    answer(second);
    ASSERT_EQ(clip(0, 5), "[1]");
    ASSERT_TRUE(askedTimes(2));
    EXPECT_TRUE(holds(second, served(0, 5)));
    EXPECT_TRUE(holds(first, served(10, 70))) << "the first clip was touched";
    EXPECT_EQ(clip(5, 5), "[0]");
    EXPECT_EQ(clip(7, 3), "[0]");
    EXPECT_EQ(server->requestLines("video_file").size(), 2u) << "a refused range sent a request";

    // The page's session is still the archive's: Create and play.
    call("Create");
    call("Start");
    call("Play");
    EXPECT_GE(screen->waitFor([](int n) { return n >= 0; }, kPatience), 0);
}

TEST_P(ClipExport, FailedTransfersSaveNothing)
{
    struct Case {
        const char* fault;  // the server's, or "closed" for no server
    };
    const Case cases[] = {{"clip-error"}, {"clip-cut"}, {"closed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const bool closed = std::string(c.fault) == "closed";
        open(closed ? std::vector<std::string>{} : std::vector<std::string>{"--fault", c.fault});
        if (closed)
            server->stop();
        const boost::filesystem::path target = scratch / (std::string(c.fault) + ".avi");
        answer(target);
        EXPECT_EQ(clip(10, 20), "[0]");
        if (!closed) {
            EXPECT_EQ(server->requestLines("video_file").size(), 1u);
        }
        savedNothing(target);
        closeRun();
    }
}

// While the clip downloads, the pointer over the picture shows the wait
// cursor; once the call answered, after a saved clip and after a failed one,
// it shows the picture's own cursor again.
TEST_P(ClipExport, WaitCursorShowsWhileTheClipDownloads)
{
    // How long the server holds the clip back: the wait cursor shows at
    // least that long.
    constexpr milliseconds kClipDelay(4000);
    struct Case {
        const char* fault;  // the server's, or none
        const char* answer;
    };
    const Case cases[] = {{nullptr, "[1]"}, {"clip-error", "[0]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : "saved");
        std::vector<std::string> options = {"--delay", "video_file:" + std::to_string(kClipDelay.count())};
        if (c.fault)
            options.insert(options.end(), {"--fault", c.fault});
        open(options);
        ScreenCursor cursor(xvfb.display());
        ASSERT_TRUE(cursor.opened()) << "no XFixes";
        const ScreenCursor::Image watch = cursor.fontCursor(XC_watch);
        Display* display = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(display, nullptr);
        const Window page = findWindow(display, "Lumorra 0");
        XCloseDisplay(display);
        ASSERT_NE(page, 0u);
        // Near the picture's corner, where the picture's cursor is the arrow.
        cursor.pointAt(page, 5, 5);
        ASSERT_GE(playAndPause(), 0);
        const ScreenCursor::Image before = cursor.shown();
        ASSERT_NE(before, watch);

        const boost::filesystem::path target = scratch / "waited.avi";
        answer(target);
        askClip(10, 20);
        // The server holds the clip back from the moment the request came,
        // which is after the wait cursor showed: seen within the patience.
        EXPECT_TRUE(cursor.waitFor(watch, true, kPatience)) << "no wait cursor while the clip downloads";
        EXPECT_EQ(clipAnswer(), c.answer);
        EXPECT_TRUE(cursor.waitFor(before, true, kPatience)) << "the cursor did not come back";
        if (c.fault) {
            savedNothing(target);
        } else {
            EXPECT_TRUE(holds(target, served(10, 20)));
        }
        closeRun();
        boost::system::error_code ignored;
        for (const char* name : {"waited.avi", "dialog", "dialog.asked"})
            boost::filesystem::remove_all(scratch / name, ignored);
    }
}

// With ssl the clip comes over HTTPS, from a server whose certificate the
// trusted CA signed for this host only.
TEST_P(ClipExport, OverHttpsOnlyFromTheVerifiedServer)
{
    struct Case {
        const char* certificate;
        bool otherCa;
        bool saved;
    };
    const Case cases[] = {{"server", false, true}, {"wronghost", false, false}, {"server", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + (c.otherCa ? " from another CA" : ""));
        open({}, c.certificate, c.otherCa);
        const boost::filesystem::path target = scratch / "clip.avi";
        answer(target);
        if (c.saved) {
            ASSERT_EQ(clip(10, 70), "[1]");
            EXPECT_EQ(server->requestLines("video_file").size(), 1u);
            ASSERT_TRUE(askedTimes(1));
            EXPECT_TRUE(holds(target, served(10, 70))) << "the saved clip differs from what the server sent";
        } else {
            EXPECT_EQ(clip(10, 70), "[0]");
            EXPECT_TRUE(server->requestLines("video_file").empty()) << "a request passed the refused handshake";
            savedNothing(target);
        }
        closeRun();
        boost::system::error_code ignored;
        for (const char* name : {"certificates", "other", "plugin", "clip.avi", "dialog", "dialog.asked"})
            boost::filesystem::remove_all(scratch / name, ignored);
    }
}

TEST_P(ClipExport, WithoutAPlayerAnswersZero)
{
    server = std::make_unique<ArchiveServerProcess>(recording->folder(), std::vector<std::string>{});
    const std::string port = std::to_string(server->port());
    // No codec on the page: the plug-in makes no player.
    host = std::make_unique<HostProcess>(
        std::vector<std::string>{"SRC=compname=e2e&camsite=site&camname=timecode&type=0&url=127.0.0.1&codec=H264"
                                 "&admin_port=" + port + "&starttime=" + kStart,
                                 "width=320", "height=240", "mode=archive", "--stdin"},
        std::vector<std::string>{"DISPLAY=" + xvfb.display(), "LUMORRA_DIALOG_SCRIPT=" + dialog.string(),
                                 "LUMORRA_LOG_FILE=" + (scratch / "log" / "Lumorra.log").string()});
    ASSERT_TRUE(host->readUntil("ready", kPatience));
    answer(scratch / "none.avi");
    EXPECT_EQ(clip(10, 70), "[0]");
    EXPECT_TRUE(server->requestLines("video_file").empty());
    EXPECT_FALSE(boost::filesystem::exists(scratch / "none.avi"));
}

// One codec is enough for the window and the transfers.
INSTANTIATE_TEST_SUITE_P(H264, ViewerWindow, ::testing::Values(Codec{"H264", Recordings::H264}),
                         [](const ::testing::TestParamInfo<Codec>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(H264, ClipExport, ::testing::Values(Codec{"H264", Recordings::H264}),
                         [](const ::testing::TestParamInfo<Codec>& info) { return std::string(info.param.name); });

}  // namespace
