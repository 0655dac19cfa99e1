/*
 * Drives the plug-in's ready hook and later calls through PluginHarness and checks what start-up
 * builds from the page parameters and the SRC description. The tests cover which failures throw
 * and which are printed, and the values handed to the fake player. They also cover how environment
 * variables pick back-end numbers, the session made per camera type, and that a rejected
 * ChangeSource leaves the plug-in's state untouched. Table-driven tests build a fresh harness per
 * case so the recorded players and sessions start empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "CameraDescription.h"
#include "PluginHarness.h"
#include "ProxyHTTPCamera.h"
#include "PluginWindow.h"
#include "Timing.h"
#include "VaultorHTTPCamera.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// The back-end variables the tests set; the fixture unsets them before and after each test so the
// shell or an earlier test cannot choose a back-end.
const char* const kBackendVariables[] = {"ZOR_DEV",        "ZOR_SFML_LIVE",    "ZOR_DX_LIVE",     "ZOR_GLFW_LIVE",
                                         "ZOR_DX_ARCHIVE", "ZOR_SFML_ARCHIVE", "ZOR_GLFW_ARCHIVE"};

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : kBackendVariables)
            ::unsetenv(name);
    }
    void TearDown() override
    {
        for (const char* name : kBackendVariables)
            ::unsetenv(name);
    }
    PluginHarness h;
};

TEST_F(Startup, WithoutSrcTheHookFailsAndNoPlayerIsMade)
{
    auto params = PluginHarness::page();
    params.erase("SRC");
    h.embed(params);
    try {
        h.ready();
        FAIL() << "the hook did not fail";
    } catch (const std::runtime_error& e) {
        // A missing SRC is thrown out of the hook, unlike the step failures in the next test,
        // which are printed; the version event has fired by then.
        EXPECT_STREQ(e.what(), "Required Parameter Missing, plugin int aborted : SRC");
    }
    EXPECT_FALSE(h.plugin->player());
    EXPECT_FALSE(h.plugin->session());
    EXPECT_EQ(h.events(), std::vector<std::string>{"onplugin_version"});
}

TEST_F(Startup, AFailingStepIsPrintedAndTheRestSkipped)
{
    struct Case {
        const char* what;
        std::string src;
        const char* drop;  // a page parameter to leave out
        std::string printed;
        bool session;
    };
    const std::string base = PluginHarness::kSrc;
    // Each failure prints one line and returns without throwing. A missing key prints just its
    // name, and appending type=12345 after kSrc's type=0 shows that the later value of a repeated
    // key is used.
    const Case cases[] = {
        {"missing key", "compname=a&camname=7&type=0&url=127.0.0.1&codec=MJPEG", nullptr, "camsite\n", false},
        {"no video port", "compname=a&camsite=b&camname=7&type=0&url=127.0.0.1&codec=MJPEG", nullptr,
         "Insufficient parameters: no video_port or mjpeg_port for codec MJPEG\n", false},
        {"unknown camera", base + "&type=12345", nullptr, "Unknown camera: no camera make for type 12345\n", false},
        // A missing page parameter stops the start-up before a session exists,
        // so a later Start connects nowhere.
        {"no width", base, "width", "Required Parameter Missing, plugin int aborted : width\n", false},
        {"no mode", base, "mode", "Required Parameter Missing, plugin int aborted : mode\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PluginHarness harness;
        auto params = PluginHarness::page(c.src);
        if (c.drop)
            params.erase(c.drop);
        harness.embed(params);
        EXPECT_EQ(harness.ready(), c.printed);
        EXPECT_FALSE(harness.plugin->player());
        EXPECT_EQ(bool(harness.plugin->session()), c.session);
        EXPECT_EQ(harness.events(), std::vector<std::string>{"onplugin_version"});
    }
}

TEST_F(Startup, ArchiveStartUpBuildsHolderSessionAndPlayerInOrder)
{
    FB::PluginWindow window(0x51, 320, 240);
    h.embed(PluginHarness::page());
    // The host attaches the window before the ready hook.
    h.plugin->setWindow(&window);
    // With a full page nothing is printed and each fake factory is called once; 2 is the back-end
    // chosen when no back-end variable is set.
    EXPECT_EQ(h.ready(), "");
    ASSERT_EQ(h.players.size(), 1u);
    ASSERT_EQ(h.sessions.size(), 1u);
    EXPECT_EQ(h.sessionTypes[0], 0);
    EXPECT_FALSE(h.liveAsked[0]);
    EXPECT_EQ(h.backendAsked[0], 2);
    FakePlayer& player = *h.players[0];
    EXPECT_EQ(player.name, "Camera7");
    EXPECT_EQ(player.startTime, time_from_string("2012-03-04 05:06:07"));
    EXPECT_EQ(player.windows, std::vector<FB::PluginWindow*>{&window}) << "the remembered window";
    ASSERT_EQ(player.inits.size(), 1u);
    EXPECT_EQ(player.inits[0].width, 320);
    EXPECT_EQ(player.inits[0].height, 240);
    // H264 gives codec id 4; fps and gopsize are 30 because kSrc sets neither.
    EXPECT_EQ(player.inits[0].codecId, 4);
    EXPECT_EQ(player.inits[0].fps, 30);
    EXPECT_EQ(player.inits[0].gopsize, 30);
    EXPECT_FALSE(player.inits[0].hwaccel);
    EXPECT_EQ(h.plugin->holder()->resolution->width, 320);
    EXPECT_EQ(h.plugin->holder()->resolution->height, 240);
    EXPECT_FALSE(h.plugin->loaderRunning()) << "the page starts the loader";
    EXPECT_EQ(h.events(), std::vector<std::string>{"onplugin_version"});

    // Detaching stops playback and takes the window from the player.
    h.plugin->clearWindow();
    // clearWindow hands the player a null window and stops it once.
    EXPECT_EQ(player.windows.back(), nullptr);
    EXPECT_EQ(player.stops, 1);
}

TEST_F(Startup, PageParametersReachThePlayer)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> changes;
        std::string srcTail;
        int width, height, codecId, fps, gopsize;
        bool live, hwaccel, notify;
    };
    // Width and height keep only a leading number: 640px gives 640 and abc 0, an oversize value is
    // held at 65535 and a negative one gives 0. fps and gopsize of 0 become 1, live needs mode to
    // be exactly 'live', and the codec is matched regardless of case. hwaccel and disconnectnotify
    // switch on only for the exact text 'enable'.
    const Case cases[] = {
        {"640px and abc", {{"width", "640px"}, {"height", "abc"}}, "", 640, 0, 4, 30, 30, false, false, false},
        {"too large and negative", {{"width", "99999999999"}, {"height", "-12"}}, "", 65535, 0, 4, 30, 30, false,
         false, false},
        {"fps and gopsize 0", {}, "&fps=0&gopsize=0", 320, 240, 4, 1, 1, false, false, false},
        {"LIVE is not live", {{"mode", "LIVE"}}, "", 320, 240, 4, 30, 30, false, false, false},
        {"live", {{"mode", "live"}}, "", 320, 240, 4, 30, 30, true, false, false},
        {"h264 lower case", {{"codec", "h264"}}, "", 320, 240, 4, 30, 30, false, false, false},
        {"MPEG4", {{"codec", "Mpeg4"}}, "", 320, 240, 3, 30, 30, false, false, false},
        {"MJPEG", {{"codec", "mjpeg"}}, "", 320, 240, 2, 30, 30, false, false, false},
        {"JPEG is unknown", {{"codec", "JPEG"}}, "", 320, 240, 0, 30, 30, false, false, false},
        {"options on", {{"hwaccel", "enable"}, {"disconnectnotify", "enable"}}, "", 320, 240, 4, 30, 30, false, true,
         true},
        {"options exact", {{"hwaccel", "Enable"}, {"disconnectnotify", "yes"}}, "", 320, 240, 4, 30, 30, false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PluginHarness harness;
        auto params = PluginHarness::page(std::string(PluginHarness::kSrc) + c.srcTail);
        // The changes replace or add page parameters; srcTail is appended to kSrc.
        for (const auto& [name, value] : c.changes)
            params[name] = value;
        harness.embed(params);
        EXPECT_EQ(harness.ready(), "");
        ASSERT_EQ(harness.players.size(), 1u);
        EXPECT_EQ(harness.liveAsked[0], c.live);
        FakePlayer& player = *harness.players[0];
        ASSERT_EQ(player.inits.size(), 1u);
        EXPECT_EQ(player.inits[0].width, c.width);
        EXPECT_EQ(player.inits[0].height, c.height);
        EXPECT_EQ(player.inits[0].codecId, c.codecId);
        EXPECT_EQ(player.inits[0].fps, c.fps);
        EXPECT_EQ(player.inits[0].gopsize, c.gopsize);
        EXPECT_EQ(player.inits[0].hwaccel, c.hwaccel);
        EXPECT_EQ(player.disconnectNotify, c.notify);
    }
}

TEST_F(Startup, EnvironmentChoosesBackEndsLastPresentWins)
{
    struct Case {
        std::vector<const char*> set;
        int live, archive;
        bool notify;
    };
    // A variable set to the empty string still counts, so presence alone matters. In each pair the
    // variable later in kBackendVariables wins: DX_LIVE over SFML_LIVE gives 1, GLFW_LIVE over
    // SFML_LIVE 4, SFML_ARCHIVE over DX_ARCHIVE 3, GLFW_ARCHIVE over DX_ARCHIVE 4. ZOR_DEV leaves
    // the back-ends alone and turns on disconnect notification.
    const Case cases[] = {
        {{}, 2, 2, false},
        {{"ZOR_SFML_LIVE", "ZOR_GLFW_LIVE"}, 4, 2, false},
        {{"ZOR_SFML_LIVE", "ZOR_DX_LIVE"}, 1, 2, false},
        {{"ZOR_DX_ARCHIVE"}, 2, 1, false},
        {{"ZOR_DX_ARCHIVE", "ZOR_SFML_ARCHIVE"}, 2, 3, false},
        {{"ZOR_GLFW_ARCHIVE", "ZOR_DX_ARCHIVE"}, 2, 4, false},
        {{"ZOR_DEV"}, 2, 2, true},
    };
    for (const Case& c : cases) {
        for (const char* name : kBackendVariables)
            ::unsetenv(name);
        for (const char* name : c.set)
            ::setenv(name, "", 1);
        // Both modes run under the same environment; the player factory is asked for the mode's
        // back-end, while the plug-in keeps both numbers.
        for (const char* mode : {"archive", "live"}) {
            SCOPED_TRACE(std::string(mode) + " " + std::to_string(c.set.size()));
            PluginHarness harness;
            auto params = PluginHarness::page();
            params["mode"] = mode;
            harness.embed(params);
            harness.ready();
            EXPECT_EQ(harness.plugin->liveBackend(), c.live);
            EXPECT_EQ(harness.plugin->archiveBackend(), c.archive);
            ASSERT_EQ(harness.backendAsked.size(), 1u);
            EXPECT_EQ(harness.backendAsked[0], std::string(mode) == "live" ? c.live : c.archive);
            EXPECT_EQ(harness.players[0]->disconnectNotify, c.notify);
        }
    }
}

TEST_F(Startup, LiveThroughTheArchiveServerStartsAtTheEpoch)
{
    // A type 2 source with no starttime puts the seek position, the player's start time and both
    // ends of the holder's time range at the Unix epoch.
    h.embed(PluginHarness::page("compname=a&camsite=b&camname=7&type=2&url=127.0.0.1&codec=MJPEG&mjpeg_port=8080"));
    h.ready();
    ASSERT_EQ(h.players.size(), 1u);
    const ptime epoch(boost::gregorian::date(1970, 1, 1));
    EXPECT_EQ(h.plugin->seekPosition(), epoch);
    EXPECT_EQ(h.players[0]->startTime, epoch);
    EXPECT_EQ(h.sessionTypes[0], 2);
    EXPECT_EQ(h.plugin->holder()->timeRange.GetStart(), epoch);
    EXPECT_EQ(h.plugin->holder()->timeRange.GetEnd(), epoch);
}

// The plug-in's own sessions: the archive's for type 0, the live one through
// the archive server for type 2, none for a camera reached directly.
TEST_F(Startup, SessionByCameraType)
{
    // The default factory goes by the type argument: type 5 is given the type 0 description yet
    // gets no session, and types 0 and 2 each get their own session class.
    const Lumorra::SessionFactory factory = Lumorra::defaultSessionFactory();
    for (int type : {0, 2, 5}) {
        SCOPED_TRACE(type);
        std::string src = PluginHarness::kSrc;
        // Replacing the six characters of type=0 makes the description match type 2.
        if (type == 2)
            src.replace(src.find("type=0"), 6, "type=2");
        HolderPtr holder = CameraDescription::parse(src, false, ptime(), ptime()).holder;
        CameraSessionPtr session = factory(holder, type, false, "/opt/lumorra/npLumorra.so");
        EXPECT_EQ(dynamic_cast<VaultorHTTPCamera*>(session.get()) != nullptr, type == 0);
        EXPECT_EQ(dynamic_cast<ProxyHTTPCamera*>(session.get()) != nullptr, type == 2);
        EXPECT_EQ(session != nullptr, type == 0 || type == 2);
    }
}

TEST_F(Startup, StartWithoutASessionRefuses)
{
    h.makeSessions = false;
    h.embed(PluginHarness::page());
    h.ready();
    ASSERT_EQ(h.players.size(), 1u) << "the player does not need the session";
    int threads = PluginHarness::threadCount();
    // Start without a session must not launch the loader; settleThreads allows for a finished
    // thread still listed before comparing with the count taken before Start.
    h.plugin->Start();
    EXPECT_FALSE(h.plugin->loaderRunning());
    EXPECT_EQ(PluginHarness::settleThreads(threads), threads);
    EXPECT_EQ(h.plugin->Create(), -1) << "no session to make";
}

TEST_F(Startup, AFailedSourceChangeLeavesEverythingAsItWas)
{
    // The timing value set here is put back at the end so later tests do not inherit it.
    ZOR::Timing::set(0.01);
    h.embed(PluginHarness::page());
    h.ready();
    HolderPtr holder = h.plugin->holder();
    CameraSessionPtr session = h.plugin->session();
    ptime seek = h.plugin->seekPosition();
    // Three sources each fail a different check: no port, a url that is not a host, and a
    // starttime that is not a real day. Each must print something and leave holder, session, name,
    // type and seek position as they were.
    for (const char* bad : {"compname=x&camsite=y&camname=9&type=2&url=127.0.0.1&codec=MJPEG",  // no port
                            "compname=x&camsite=y&camname=9&type=2&url=a/b&codec=JPEG",           // not a host
                            "compname=x&camsite=y&camname=9&type=0&url=127.0.0.1&codec=JPEG&starttime=2012-02-30T00:00:00"}) {
        SCOPED_TRACE(bad);
        testing::internal::CaptureStdout();
        h.plugin->ChangeSource(bad);
        EXPECT_NE(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(h.plugin->holder(), holder);
        EXPECT_EQ(h.plugin->session(), session);
        EXPECT_EQ(h.plugin->cameraName(), "Camera7");
        EXPECT_EQ(h.plugin->cameraType(), 0);
        EXPECT_EQ(h.plugin->seekPosition(), seek);
    }
    // A good one replaces them; the player is initialised again, the SRC
    // member keeps the page's text.
    testing::internal::CaptureStdout();
    // An accepted source replaces holder and session and initialises the player again; fps=0
    // becomes 1 as at start-up, and the codec id stays the page's H264 value 4 though the source
    // names JPEG.
    h.plugin->ChangeSource("compname=x&camsite=y&camname=9&type=2&url=127.0.0.1&codec=JPEG&fps=0");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(h.plugin->holder(), holder);
    EXPECT_NE(h.plugin->session(), session);
    EXPECT_EQ(h.plugin->cameraName(), "Camera9");
    EXPECT_EQ(h.plugin->cameraType(), 2);
    EXPECT_EQ(h.plugin->src(), PluginHarness::kSrc);
    ASSERT_EQ(h.players[0]->inits.size(), 2u);
    EXPECT_EQ(h.players[0]->inits[1].fps, 1);
    EXPECT_EQ(h.players[0]->inits[1].codecId, 4) << "the page's codec";
    EXPECT_EQ(h.players[0]->name, "Camera9");
    // Playback is detached and stopped before the timing value is restored.
    h.plugin->clearWindow();
    h.plugin->Stop();
    ZOR::Timing::set(1.0);
}

TEST(PlayerCodecId, ThePageCodecUpperCasedNamesAPlayedCodec)
{
    // The page's codec, upper-cased, names one of the codecs the players decode.
    const std::pair<const char*, int> codecs[] = {{"MJPEG", 2}, {"mjpeg", 2}, {"Mpeg4", 3}, {"h264", 4},
                                                  {"JPEG", 0},  {"G711", 0},  {"lpcm", 0},  {"UNKNOWN", 0},
                                                  {"", 0},      {"H.264", 0}};
    // The name is upper-cased and must match MJPEG, MPEG4 or H264 exactly; anything else,
    // including H.264 and the empty string, gives 0.
    for (const auto& [codec, id] : codecs)
        EXPECT_EQ(Lumorra::playerCodecId(codec), id) << codec;
}

}  // namespace
