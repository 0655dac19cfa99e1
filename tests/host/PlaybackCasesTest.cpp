// Playback cases end to end: lumorra-host plays time-coded recordings of
// unusual shapes under Xvfb, from the stand-in archive server and from
// servers that fail in set ways; the tests read back which picture is on
// screen and when.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "ArchiveRecording.h"
#include "ArchiveServerProcess.h"
#include "HostProcess.h"
#include "ScreenPictureReader.h"
#include "TimeCodedRecording.h"
#include "XvfbServer.h"

namespace {

namespace fs = boost::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using Shape = TimeCodedRecording::Shape;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Bounds for what a loaded machine may take; a passing run takes far less.
constexpr milliseconds kPatience = seconds(20);
constexpr int kFps = TimeCodedRecording::kFps;
constexpr int kGop = TimeCodedRecording::kGop;
constexpr milliseconds kPicture(1000 / kFps);
const char* const kStart = "2024-01-01T00:00:00";
// The second recording of a page is numbered from here, apart from the first.
constexpr int kSecondFirst = 2000;
// A Gop buffer of four one-second groups (the least it holds): a group size
// of 150 seconds' worth of pictures in the page's description sizes it so.
constexpr int kFourGroups = 1500;
// Twelve groups: three seconds of play at speed 4 to cover a refill under load.
constexpr int kTwelveGroups = 500;

enum class Tls { Plain, TestCa, WrongCa };

class PlaybackCases;

struct Case {
    const char* name;
    Shape shape;                      // the first recording ("first")
    void (*play)(PlaybackCases&);     // what the page does and what must be seen
    std::vector<std::string> server;  // the stand-in server's options
    int gopsize = kGop;               // the page's group size (sizes the Gop buffer)
    bool second = false;              // a second recording ("second") numbered from kSecondFirst
    int elements = 1;                 // elements on the page, each on its own recording
    Tls tls = Tls::Plain;
    std::size_t keyBytes = 0;         // the size the recording's biggest key picture reaches
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// One reading of the screen and when it was taken.
struct Sample {
    Clock::time_point at;
    int picture;
};

std::string text(const std::vector<Sample>& samples)
{
    std::ostringstream out;
    int last = -3;
    for (const Sample& s : samples)
        if (s.picture != last)
            out << (last = s.picture) << ' ';
    return out.str();
}

// The readable pictures go up one at a time from first to last, each shown;
// a picture may go unseen only while the readings paused for about as long
// as it stays on screen (a loaded machine), never between close readings.
::testing::AssertionResult everyPictureOnce(const std::vector<Sample>& samples, int first, int last)
{
    const auto shown = kPicture;
    int previous = first - 1;
    milliseconds pause(0);  // the longest pause in the readings since previous was seen
    Clock::time_point lastReading = samples.empty() ? Clock::now() : samples.front().at;
    for (const Sample& s : samples) {
        pause = std::max(pause, std::chrono::duration_cast<milliseconds>(s.at - lastReading));
        lastReading = s.at;
        if (s.picture < 0 || s.picture == previous)
            continue;
        if (s.picture < previous || s.picture > last)
            return ::testing::AssertionFailure() << "picture " << s.picture << " after " << previous << ": "
                                                 << text(samples);
        const int missed = s.picture - previous - 1;
        if (missed > 0 && pause * 2 < shown * missed)
            return ::testing::AssertionFailure() << missed << " pictures before " << s.picture << " not shown (readings "
                                                 << pause.count() << " ms apart at most): " << text(samples);
        previous = s.picture;
        pause = milliseconds(0);
    }
    if (previous != last)
        return ::testing::AssertionFailure() << "the last picture shown is " << previous << ", not " << last << ": "
                                             << text(samples);
    return ::testing::AssertionSuccess();
}

class PlaybackCases : public ::testing::TestWithParam<Case> {
public:
    void SetUp() override
    {
        const Case& c = GetParam();
        scratch = fs::temp_directory_path() / fs::unique_path("lumorra-cases-%%%%-%%%%");
        fs::create_directories(scratch / "recordings");
        ASSERT_TRUE(xvfb.start()) << xvfb.error();
        fs::copy_file(TimeCodedRecording::path(c.shape), scratch / "recordings" / "first.mkv");
        if (c.second || c.elements > 1) {
            Shape second = c.shape;
            second.firstNumber = kSecondFirst;
            fs::copy_file(TimeCodedRecording::path(second), scratch / "recordings" / "second.mkv");
        }
        std::vector<std::string> options = {"--recording-start", kStart};
        options.insert(options.end(), c.server.begin(), c.server.end());
        std::vector<std::string> args;
        if (c.tls != Tls::Plain) {
            // The plug-in trusts the certificate bundle beside its library.
            const fs::path certs = scratch / "certificates", other = scratch / "other";
            ArchiveServerProcess::makeCertificates(certs.string());
            ArchiveServerProcess::makeCertificates(other.string());
            fs::create_directories(scratch / "plugin");
            fs::create_symlink(LUMORRA_PLUGIN_PATH, scratch / "plugin" / "npLumorra.so");
            fs::copy_file((c.tls == Tls::TestCa ? certs : other) / "ca-bundle.crt",
                          scratch / "plugin" / "ca-bundle.crt");
            options.insert(options.end(), {"--tls-cert", (certs / "server.crt").string(), "--tls-key",
                                           (certs / "server.key").string()});
            args = {"--plugin", (scratch / "plugin" / "npLumorra.so").string()};
        }
        server = std::make_unique<ArchiveServerProcess>((scratch / "recordings").string(), options);
        for (int e = 0; e < c.elements; ++e) {
            if (e > 0)
                args.push_back("--element");
            args.insert(args.end(), {"SRC=" + src(e == 0 ? "first" : "second"), "width=320", "height=240",
                                     "codec=" + codec(), "mode=archive"});
        }
        args.push_back("--stdin");
        std::vector<std::string> environment = {"DISPLAY=" + xvfb.display(),
                                                "LUMORRA_LOG_FILE=" + (scratch / "Lumorra.log").string()};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A guard byte after every allocation, checked when it is freed: a
        // write past the end of a block aborts the host.
        environment.insert(environment.end(), {"LD_PRELOAD=libc_malloc_debug.so.0", "MALLOC_CHECK_=3"});
#endif
        host = std::make_unique<HostProcess>(args, environment);
        for (int e = 0; e < c.elements; ++e) {
            ASSERT_TRUE(host->readUntil(e == 0 ? "ready" : "@" + std::to_string(e) + " ready", kPatience));
            screens.push_back(std::make_unique<ScreenPictureReader>(xvfb.display(), "Lumorra " + std::to_string(e)));
            ASSERT_TRUE(screens.back()->opened());
        }
    }
    void TearDown() override
    {
        if (host) {
            // The page goes away: the host detaches, releases and unloads the
            // plug-in and ends cleanly, its heap whole.
            const HostRun run = host->finish(seconds(30));
            EXPECT_TRUE(endedCleanly(run)) << "status " << run.status << ", last lines: "
                                           << ::testing::PrintToString(std::vector<std::string>(
                                                  run.lines.end() - std::min<long>(5, run.lines.size()), run.lines.end()));
            EXPECT_THAT(run.lines, Not(Contains(HasSubstr("off the main thread"))));
        }
        host.reset();
        screens.clear();
        server.reset();
        xvfb.stop();
        boost::system::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    std::string codec() const
    {
        switch (GetParam().shape.kind) {
        case Recordings::MPEG4:
            return "MPEG4";
        case Recordings::MJPEG:
            return "MJPEG";
        default:
            return "H264";
        }
    }
    // The page's description of the camera whose recording has the name.
    std::string src(const std::string& name) const
    {
        const std::string port = std::to_string(server->port());
        return "compname=e2e&camsite=site&camname=" + name + "&type=0&url=127.0.0.1&codec=" + codec() +
               "&admin_port=" + port + "&h264_port=" + port + "&mpeg4_port=" + port + "&mjpeg_port=" + port +
               "&fps=" + std::to_string(kFps) + "&gopsize=" + std::to_string(GetParam().gopsize) +
               "&starttime=" + kStart + (GetParam().tls != Tls::Plain ? "&ssl=1" : "");
    }

    // A page call, to the element.
    void call(const std::string& line, int element = 0)
    {
        host->write((element ? "@" + std::to_string(element) + " " : std::string()) + line + "\n");
    }
    // The host printed the line, before now or within the bound.
    bool printed(const std::string& line, milliseconds within = kPatience)
    {
        return std::find(host->lines().begin(), host->lines().end(), line) != host->lines().end() ||
               host->readUntil(line, within);
    }
    // Starts the element's loader and plays; true once a picture is on screen.
    bool startPlaying(int element = 0)
    {
        call("Start", element);
        call("Play", element);
        return screens[element]->waitFor([](int n) { return n >= 0; }, kPatience) >= 0;
    }
    // Reads the element's screen for a while, or until a reading passes the test.
    std::vector<Sample> record(milliseconds during, const std::function<bool(int)>& until = {}, int element = 0)
    {
        std::vector<Sample> samples;
        const auto deadline = Clock::now() + during;
        do {
            samples.push_back({Clock::now(), screens[element]->read()});
            if (until && until(samples.back().picture))
                break;
            std::this_thread::sleep_for(milliseconds(10));
        } while (Clock::now() < deadline);
        return samples;
    }
    // Plays from the start and records until the last picture shows.
    std::vector<Sample> playToTheLast(int last, milliseconds within)
    {
        call("Start");
        call("Play");
        return record(within, [last](int n) { return n == last; });
    }
    int lastPicture() const { return GetParam().shape.seconds * kFps - 1; }

    std::string logText() const
    {
        std::ifstream in((scratch / "Lumorra.log").string());
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::vector<std::string> requestsFor(const std::string& path) const { return server->requestLines(path); }

    fs::path scratch;
    XvfbServer xvfb;
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<HostProcess> host;
    std::vector<std::unique_ptr<ScreenPictureReader>> screens;
};

// ---- the cases ---------------------------------------------------------------

// Any picture size plays: the grid in order where it fits, else a white picture.
void playsThePictureSize(PlaybackCases& t)
{
    const Shape& shape = t.GetParam().shape;
    if (shape.width < TimeCodedRecording::kGridMinWidth || shape.height < TimeCodedRecording::kGridMinHeight) {
        t.call("Start");
        t.call("Play");
        ASSERT_TRUE(t.printed("result Play undefined"));
        // The whole window shows the picture: its centre turns white.
        Display* display = XOpenDisplay(t.xvfb.display().c_str());
        ASSERT_TRUE(display);
        const Window window = findWindow(display, "Lumorra 0");
        int brightness = 0;
        for (auto deadline = Clock::now() + kPatience; window && brightness < 192 && Clock::now() < deadline;) {
            std::this_thread::sleep_for(milliseconds(20));
            if (XImage* image = XGetImage(display, window, 160, 120, 1, 1, AllPlanes, ZPixmap)) {
                const unsigned long pixel = XGetPixel(image, 0, 0);
                brightness = static_cast<int>(((pixel >> 16 & 255) + (pixel >> 8 & 255) + (pixel & 255)) / 3);
                XDestroyImage(image);
            }
        }
        XCloseDisplay(display);
        EXPECT_GE(brightness, 192) << "the picture is drawn over the window";
        // It goes on playing to the end.
        EXPECT_TRUE(t.printed("event onended"));
        return;
    }
    EXPECT_TRUE(everyPictureOnce(t.playToTheLast(t.lastPicture(), kPatience), 0, t.lastPicture()));
}

// More groups than the Gop buffer holds, from a server as fast as the player
// takes them: the session pauses when the buffer is full and plays on as it
// drains, and every picture shows once.
void fillsAndDrainsTheGopBuffer(PlaybackCases& t)
{
    const int last = t.lastPicture();
    const std::vector<Sample> seen = t.playToTheLast(last, kPatience + t.GetParam().shape.seconds * seconds(1));
    EXPECT_TRUE(everyPictureOnce(seen, 0, last));
    EXPECT_TRUE(t.printed("event onended"));
    const std::vector<std::string> lines = t.server->requestLines();
    const auto pause = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("GET /camera_pause", 0) == 0; });
    ASSERT_NE(pause, lines.end()) << "the session is paused while the buffer is full";
    EXPECT_NE(std::find_if(pause, lines.end(), [](const std::string& l) { return l.rfind("GET /camera_play", 0) == 0; }),
              lines.end())
        << "and played again as it drains";
}

// The connection drops in the middle of a part: the loader reopens the
// session and playback goes on; the half part is never joined to what comes
// after it.
void resumesAfterADropMidPart(PlaybackCases& t)
{
    const int last = t.lastPicture();
    // The drop is noticed when the transfer ends, not after the empty waits.
    const std::vector<Sample> seen = t.playToTheLast(last, seconds(t.GetParam().shape.seconds) + seconds(8));
    EXPECT_TRUE(everyPictureOnce(seen, 0, last));
    EXPECT_GE(t.requestsFor("camera_getFrames").size(), 2u) << "the frames are asked for again";
}

// HTTPS with the CA the plug-in trusts plays; with another CA the server is
// refused, nothing plays and the log tells why.
void playsOverHttpsWithTheTrustedCaOnly(PlaybackCases& t)
{
    if (t.GetParam().tls == Tls::TestCa) {
        EXPECT_TRUE(everyPictureOnce(t.playToTheLast(t.lastPicture(), kPatience), 0, t.lastPicture()));
        return;
    }
    t.call("Start");
    t.call("Play");
    const std::vector<Sample> seen = t.record(seconds(3));
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const Sample& s) { return s.picture < 0; })) << text(seen);
    EXPECT_TRUE(t.server->requestLines().empty()) << "no request passes the refused handshake";
    EXPECT_THAT(t.logText(), HasSubstr("Curl Error code = 60"));
    EXPECT_THAT(t.logText(), HasSubstr("; certificate authorities from ")) << "the line names the bundle it used";
    t.call("Stop");
    EXPECT_TRUE(t.printed("result Stop undefined"));
}

// Big key pictures pass whole: the stream's parts are as big as the case
// says, and every picture shows.
void playsBigKeyPictures(PlaybackCases& t)
{
    const std::vector<ArchivePart> parts = ArchiveRecording::load(TimeCodedRecording::path(t.GetParam().shape), 0);
    std::size_t biggest = 0;
    for (const ArchivePart& part : parts)
        biggest = part.key ? std::max(biggest, part.payload.size()) : biggest;
    ASSERT_GE(biggest, t.GetParam().keyBytes) << "the recording's key pictures";
    EXPECT_TRUE(everyPictureOnce(t.playToTheLast(t.lastPicture(), kPatience), 0, t.lastPicture()));
}

// Every part of the stream, pictures and sound, starts with "--ipcamera":
// every picture shows, up to the last one before the end marker.
void playsIpcameraPartsToTheEnd(PlaybackCases& t)
{
    EXPECT_TRUE(everyPictureOnce(t.playToTheLast(t.lastPicture(), kPatience), 0, t.lastPicture()));
}

// The session opens, then the server refuses connections: the page hears
// onnoconnection and goes on. Play alone starts the loader once (Start then
// Play would open a second session, which the server already refuses).
void reportsNoConnectionAfterTheOpen(PlaybackCases& t)
{
    t.call("Play");
    EXPECT_TRUE(t.printed("event onnoconnection"));
    EXPECT_EQ(t.requestsFor("camera_V2").size(), 1u);
    const auto stopping = Clock::now();
    t.call("Stop");
    t.call("echo stopped");
    EXPECT_TRUE(t.printed("result echo \"stopped\""));
    EXPECT_LT(Clock::now() - stopping, seconds(5)) << "Stop does not wait on the refused server";
}

// A new source while playing: the old session stops, the new recording plays
// from its start, and nothing of the old one shows afterwards.
void changesTheSourceWhilePlaying(PlaybackCases& t)
{
    ASSERT_TRUE(t.startPlaying());
    ASSERT_GE(t.screens[0]->waitFor([](int n) { return n >= kFps; }, kPatience), kFps);
    t.call("ChangeSource \"" + t.src("second") + "\"");
    ASSERT_TRUE(t.printed("result ChangeSource undefined"));
    const std::vector<Sample> seen = t.record(kPatience, [](int n) { return n >= kSecondFirst + 2 * kFps; });
    const auto first = std::find_if(seen.begin(), seen.end(), [](const Sample& s) { return s.picture >= kSecondFirst; });
    ASSERT_NE(first, seen.end()) << text(seen);
    EXPECT_LT(first->picture, kSecondFirst + kFps) << "the new recording plays from its start: " << text(seen);
    EXPECT_TRUE(everyPictureOnce(std::vector<Sample>(first, seen.end()), first->picture, kSecondFirst + 2 * kFps))
        << "and nothing of the old one shows";
    const std::vector<std::string> stops = t.requestsFor("camera_stop");
    EXPECT_FALSE(stops.empty()) << "the old session is stopped";
}

// Above speed 16 only key pictures show; back at speed 1 every picture does.
void showsKeyPicturesOnlyAboveSpeed16(PlaybackCases& t)
{
    ASSERT_TRUE(t.startPlaying());
    ASSERT_GE(t.screens[0]->waitFor([](int n) { return n >= 5; }, kPatience), 5);
    t.call("SetSpeed 20");
    ASSERT_TRUE(t.printed("result SetSpeed undefined"));
    // The picture under way may finish its group; from the next key picture on
    // only key pictures show.
    std::vector<Sample> fast = t.record(milliseconds(800));
    const auto key = std::find_if(fast.begin(), fast.end(), [](const Sample& s) { return s.picture > 0 && s.picture % kGop == 0; });
    ASSERT_NE(key, fast.end()) << text(fast);
    std::vector<int> keys;
    for (auto it = key; it != fast.end(); ++it)
        if (it->picture >= 0 && (keys.empty() || keys.back() != it->picture))
            keys.push_back(it->picture);
    EXPECT_TRUE(std::all_of(keys.begin(), keys.end(), [](int n) { return n % kGop == 0; })) << text(fast);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << text(fast);
    EXPECT_GE(keys.back() - keys.front(), 4 * kGop) << "several groups a second: " << text(fast);
    t.call("SetSpeed 1");
    ASSERT_TRUE(t.printed("result SetSpeed undefined", kPatience));
    // The group on screen may play out as it was decoded, and so may the one
    // a step already under way at speed 20 moves to (the screen is read apart
    // from the player's steps); from the group after that on every picture
    // shows again. Those two groups take up to two seconds at speed 1: the
    // reading goes on long enough for a further second of pictures after them.
    const std::vector<Sample> slow = t.record(seconds(4));
    const auto on = std::find_if(slow.begin(), slow.end(), [](const Sample& s) { return s.picture >= 0; });
    ASSERT_NE(on, slow.end());
    const int nextGroup = (on->picture / kGop + 2) * kGop;
    const auto from = std::find_if(on, slow.end(), [nextGroup](const Sample& s) { return s.picture >= nextGroup; });
    ASSERT_NE(from, slow.end()) << text(slow);
    const int end = std::max_element(slow.begin(), slow.end(), [](const Sample& a, const Sample& b) {
                        return a.picture < b.picture;
                    })->picture;
    EXPECT_TRUE(everyPictureOnce(std::vector<Sample>(from, slow.end()), nextGroup, end))
        << "every picture from the group after " << on->picture;
    EXPECT_GE(end - nextGroup, kFps) << text(slow);
}

// A key picture that does not decode costs its group, no more: the pictures
// after it play on in order.
void skipsAnUndecodableKeyPicture(PlaybackCases& t)
{
    const int last = t.lastPicture();
    const std::vector<Sample> seen = t.playToTheLast(last, kPatience);
    std::vector<Sample> readable;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(readable), [](const Sample& s) { return s.picture >= 0; });
    ASSERT_FALSE(readable.empty());
    EXPECT_EQ(readable.back().picture, last) << text(seen);
    EXPECT_TRUE(std::is_sorted(readable.begin(), readable.end(),
                               [](const Sample& a, const Sample& b) { return a.picture < b.picture; }))
        << text(seen);
    // The broken group is the fourth; the one after it shows whole.
    const auto after = std::find_if(seen.begin(), seen.end(), [](const Sample& s) { return s.picture >= 4 * kGop; });
    ASSERT_NE(after, seen.end());
    EXPECT_TRUE(everyPictureOnce(std::vector<Sample>(after, seen.end()), 4 * kGop, last)) << text(seen);
}

// Two elements on one page play their own recordings at once.
void playsTwoElementsAtOnce(PlaybackCases& t)
{
    // Side by side: the windows start on top of each other.
    Display* display = XOpenDisplay(t.xvfb.display().c_str());
    ASSERT_TRUE(display);
    const Window second = findWindow(display, "Lumorra 1");
    if (second)
        XMoveWindow(display, second, 400, 0);
    XSync(display, False);
    XCloseDisplay(display);
    ASSERT_TRUE(second);
    t.call("Start", 0);
    t.call("Play", 0);
    t.call("Start", 1);
    t.call("Play", 1);
    for (int e = 0; e < 2; ++e) {
        const int first = e ? kSecondFirst : 0;
        const int until = first + 2 * kFps;
        // The second plays on while the first is read: it may be past the
        // picture by the time its own reading begins.
        const std::vector<Sample> seen = t.record(kPatience, [until](int n) { return n >= until; }, e);
        EXPECT_GE(seen.back().picture, until) << "element " << e << ": " << text(seen);
    }
    // Both are still playing, each its own recording.
    for (int e = 0; e < 2; ++e) {
        const int first = e ? kSecondFirst : 0;
        const std::vector<Sample> seen = t.record(seconds(1), {}, e);
        std::vector<int> pictures;
        for (const Sample& s : seen)
            if (s.picture >= 0 && (pictures.empty() || pictures.back() != s.picture))
                pictures.push_back(s.picture);
        ASSERT_GE(pictures.size(), 2u) << "element " << e << ": " << text(seen);
        EXPECT_GT(pictures.front(), first + 2 * kFps - 1) << text(seen);
        EXPECT_LT(pictures.back(), first + TimeCodedRecording::kFrames) << text(seen);
        EXPECT_TRUE(std::is_sorted(pictures.begin(), pictures.end())) << text(seen);
    }
    t.call("Stop", 1);
    EXPECT_TRUE(t.printed("@1 result Stop undefined"));
    // The first plays on after the second stopped.
    const int now = t.screens[0]->read();
    EXPECT_GT(t.screens[0]->waitFor([now](int n) { return n > now + 2; }, kPatience), now + 2);
}

// The page's speed holds across a seek outside the buffer: the new loader's
// pictures start at speed 1, the speed climbs back to the page's 4 (doubling
// every 1.5 x fps steps: 1.5 s at 1, then 0.75 s at 2) and holds it, with the
// refill at the seek costing the page's speed nothing.
void keepsTheSpeedAcrossASeekOutsideTheBuffer(PlaybackCases& t)
{
    ASSERT_TRUE(t.startPlaying());
    t.call("SetSpeed 4");
    ASSERT_TRUE(t.printed("result SetSpeed undefined"));
    const int target = 20;  // beyond the twelve seconds buffered
    t.call("Seek " + std::to_string(target));
    ASSERT_TRUE(t.printed("result Seek false"));
    ASSERT_GE(t.screens[0]->waitFor([](int n) { return n >= target * kFps; }, kPatience), target * kFps);
    const std::size_t played = t.host->lines().size();
    t.call("Play");
    // Back at the page's speed: only the speeds after the Play count.
    std::string speed;
    auto reaches4 = [&](const std::string& l) { return l == "event onspeed 4"; };
    const bool climbed = std::find_if(t.host->lines().begin() + static_cast<long>(played), t.host->lines().end(),
                                      reaches4) != t.host->lines().end() ||
                         t.host->readUntil(reaches4, speed, kPatience);
    std::vector<std::string> speeds;
    for (auto it = t.host->lines().begin() + static_cast<long>(played); it != t.host->lines().end(); ++it)
        if (it->rfind("event onspeed", 0) == 0)
            speeds.push_back(*it);
    ASSERT_TRUE(climbed) << ::testing::PrintToString(speeds);
    // At that speed the pictures play at four times their rate.
    const int until = (target + 20) * kFps;
    const std::vector<Sample> seen = t.record(seconds(2), [until](int n) { return n >= until; });
    std::vector<Sample> readable;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(readable), [](const Sample& s) { return s.picture >= 0; });
    ASSERT_GE(readable.size(), 2u) << text(seen);
    const double wall = std::chrono::duration<double>(readable.back().at - readable.front().at).count();
    const double media = (readable.back().picture - readable.front().picture) / static_cast<double>(kFps);
    std::cout << "at speed 4 after the seek: " << media << " s of recording in " << wall << " s" << std::endl;
    ASSERT_GT(wall, 0.5) << text(seen);
    EXPECT_GE(media / wall, 2.5) << text(seen);
    EXPECT_LE(media / wall, 5.0) << text(seen);
    EXPECT_GT(t.requestsFor("camera_seek").size(), 1u) << "the seek went to the server";
}

Shape sized(int width, int height)
{
    return Shape{.width = width, .height = height, .seconds = 2};
}

const std::vector<std::string> kFast = {"--pace", "fast"};

const Case kCases[] = {
    {"Width2", sized(2, 2), playsThePictureSize, {}},
    {"Width8", sized(8, 8), playsThePictureSize, {}},
    {"Width200", sized(200, 200), playsThePictureSize, {}},
    {"Width330", sized(330, 186), playsThePictureSize, {}},
    {"Width426", sized(426, 240), playsThePictureSize, {}},
    {"Width1000", sized(1000, 562), playsThePictureSize, {}},
    {"Width1080", sized(1080, 608), playsThePictureSize, {}},
    {"LongerThanTheGopBuffer", Shape{.seconds = 8}, fillsAndDrainsTheGopBuffer, kFast, kFourGroups},
    {"DropMidPart", Shape{.seconds = 5}, resumesAfterADropMidPart,
     {"--pace", "fast", "--fault", "close-mid-part", "--fault-after", "25", "--fault-streams", "1"}},
    {"HttpsTestCa", Shape{.seconds = 2}, playsOverHttpsWithTheTrustedCaOnly, {}, kGop, false, 1, Tls::TestCa},
    {"HttpsWrongCa", Shape{.seconds = 2}, playsOverHttpsWithTheTrustedCaOnly, {}, kGop, false, 1, Tls::WrongCa},
    {.name = "KeyPictures1_5MiB",
     .shape = Shape{.width = 1920, .height = 1080, .seconds = 3, .noise = 24, .quantizer = 8},
     .play = playsBigKeyPictures,
     .server = {},
     .keyBytes = 3u << 19},
    {.name = "KeyPictures3MiB",
     .shape = Shape{.width = 2560, .height = 1440, .seconds = 3, .noise = 32, .quantizer = 6},
     .play = playsBigKeyPictures,
     .server = {},
     .keyBytes = 3u << 20},
    {"IpcameraPartsWithSound", Shape{.seconds = 5, .audio = true}, playsIpcameraPartsToTheEnd,
     {"--pace", "fast", "--ipcamera"}},
    {"OpenThenRefused", Shape{.seconds = 2}, reportsNoConnectionAfterTheOpen, {"--fault", "refuse-after-open"}},
    {"ChangeSourceWhilePlaying", Shape{.seconds = 5}, changesTheSourceWhilePlaying, {}, kGop, true},
    {"SpeedAbove16AndBack", Shape{.seconds = 60}, showsKeyPicturesOnlyAboveSpeed16, kFast},
    {"UndecodableKeyPicture", Shape{.seconds = 6}, skipsAnUndecodableKeyPicture,
     {"--fault", "noise-part", "--fault-after", "30"}},
    {"TwoElements", Shape{}, playsTwoElementsAtOnce, {}, kGop, false, 2},
    {"Speed4ThenSeekOutsideTheBuffer", Shape{.seconds = 45}, keepsTheSpeedAcrossASeekOutsideTheBuffer, kFast,
     kTwelveGroups},
};

TEST_P(PlaybackCases, Plays)
{
    GetParam().play(*this);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
