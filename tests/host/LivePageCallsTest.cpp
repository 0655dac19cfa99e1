// The page's calls on a live page return at once whatever the camera does:
// Stop, Start, Play and ChangeSource on a page showing an RTSP camera with
// sound, and on a page whose camera accepts the connection and never
// answers. The host times each call on the steady clock on the page's own
// thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "LoopbackPeer.h"
#include "PlayerPage.h"
#include "RtspServerProcess.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// On an idle machine a call returns within 100 ms; a loaded one may hold the
// page's thread back a little. A call that waits for the camera's session to
// end takes 200 ms or more (the read it interrupts, the TEARDOWN it sends
// and waits for, the sound it closes), and longer against a camera that
// never answers.
constexpr long kBoundMs = 150;

class LivePageCalls : public PlayerPage {
protected:
    // The SRC of a Sercomm camera (H.264 over RTSP) at the port, with its
    // G.726 sound.
    static std::string source(int port)
    {
        const std::string p = std::to_string(port);
        return "compname=e2e&camsite=site&camname=direct&type=20001&url=127.0.0.1&codec=H264&admin_port=" + p +
               "&h264_port=" + p + "&fps=10&channel=1&audio=enable";
    }

    void open(int port)
    {
        // Sound goes to a file, in real time, as to a sound card.
        environment.push_back("SDL_AUDIODRIVER=disk");
        environment.push_back("SDL_DISKAUDIOFILE=" + (scratch / "sound.raw").string());
        openPage("SRC=" + source(port), "H264", "live", {"disconnectnotify=enable"});
    }

    // The call's time on the host's steady clock, in milliseconds; -1 when
    // it did not answer.
    long timed(const std::string& line, const std::string& result)
    {
        call("timed " + line);
        if (!printed(result))
            return -1;
        std::string took;
        if (!host->readUntil([](const std::string& l) { return l.rfind("took ", 0) == 0; }, took, kPatience))
            return -1;
        return std::stol(took.substr(5));
    }

    // Each call of the page's round, timed: Stop, Start, Play, then
    // ChangeSource to the same camera. showing: the pictures come back after
    // Play and ChangeSource.
    void roundOfCalls(int port, bool showing, const char* what)
    {
        struct Call {
            std::string line;
            std::string result;
        };
        const Call calls[] = {
            {"Stop", "result Stop undefined"},
            {"Start", "result Start undefined"},
            {"Play", "result Play undefined"},
            {"ChangeSource \"" + source(port) + "\"", "result ChangeSource undefined"},
            {"Stop", "result Stop undefined"},
        };
        for (const Call& c : calls) {
            const std::string name = c.line.substr(0, c.line.find(' '));
            const long ms = timed(c.line, c.result);
            std::fprintf(stderr, "%s: %s took %ld ms\n", what, name.c_str(), ms);
            EXPECT_GE(ms, 0) << name << " did not answer";
            EXPECT_LT(ms, kBoundMs) << name;
            if (showing && (name == "Play" || name == "ChangeSource")) {
                // The camera's pictures move on again.
                const int now = screen->read();
                EXPECT_GE(screen->waitFor([now](int n) { return n >= 0 && n != now; }, kPatience), 0)
                    << "no picture after " << name;
                call("wait 0.5");
            }
        }
    }
};

TEST_F(LivePageCalls, ReturnAtOnceOnAPageShowingAnRtspCameraWithSound)
{
    RtspServerProcess server;
    open(server.port());
    call("Start");
    call("Play");
    ASSERT_GE(screen->waitFor([](int n) { return n >= 0; }, kPatience), 0) << "no live picture on screen";
    // Sound plays meanwhile.
    call("wait 1");
    roundOfCalls(server.port(), true, "RTSP with sound");
    EXPECT_TRUE(server.sawTeardown(10)) << "the camera's session still ends";
}

TEST_F(LivePageCalls, ReturnAtOnceWhenTheCameraNeverAnswers)
{
    // Takes the connection and each request, and answers nothing.
    LoopbackPeer camera([](const LoopbackPeer::Request&, LoopbackPeer::Writer& writer) {
        while (!writer.stopping() && !writer.clientGone())
            writer.pause(50);
    });
    open(camera.port());
    call("Start");
    call("Play");
    call("wait 1");
    call("echo asked");
    ASSERT_TRUE(printed("result echo \"asked\""));
    ASSERT_FALSE(camera.requests().empty()) << "the camera was not asked";
    roundOfCalls(camera.port(), false, "silent camera");
    call("echo alive");
    EXPECT_TRUE(printed("result echo \"alive\""));
}

}  // namespace
