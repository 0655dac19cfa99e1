#pragma once
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostPage.h"
#include "HostProcess.h"
#include "ScreenPictureReader.h"

// A page with a player on it: lumorra-host started on the page's parameters
// in the HostPage's X server, and a reader of the pictures in the player's
// window. The test's thread does everything; the page owns the host and the
// reader, and ends the host cleanly (checked) before the X server goes.
class PlayerPage : public HostPage {
protected:
    // Bounds for what a loaded machine may take; a passing run takes far less.
    static constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(25);
    // How long a picture must stay to count as the one a paused player shows.
    static constexpr std::chrono::milliseconds kSettle{600};
    // How long the host may take to end once the page goes away.
    static constexpr std::chrono::milliseconds kFinish = std::chrono::seconds(30);

    void TearDown() override
    {
        if (host)
            closePage();
        screen.reset();
        HostPage::TearDown();
    }

    // The page goes away: the host detaches, releases and unloads the plug-in
    // and must end cleanly; its output. The reader lets go of the display.
    HostRun closePage()
    {
        const HostRun run = host->finish(kFinish);
        EXPECT_TRUE(endedCleanly(run)) << run.status << ": " << ::testing::PrintToString(run.lines);
        host.reset();
        screen.reset();
        return run;
    }

    // The host on a 320x240 page with the source, the player's codec and
    // mode and further parameters, in the page's environment; once it is
    // ready, the reader of its window.
    void openPage(const std::string& src, const std::string& codec, const std::string& mode,
                  const std::vector<std::string>& parameters = {})
    {
        std::vector<std::string> args = {src, "width=320", "height=240", "codec=" + codec, "mode=" + mode};
        args.insert(args.end(), parameters.begin(), parameters.end());
        args.push_back("--stdin");
        host = std::make_unique<HostProcess>(args, environment);
        ASSERT_TRUE(host->readUntil("ready", kPatience));
        screen = std::make_unique<ScreenPictureReader>(xvfb.display(), "Lumorra 0");
        ASSERT_TRUE(screen->opened());
    }

    // A call of page script.
    void call(const std::string& line) { host->write(line + "\n"); }

    // The host printed the line, before now or within the bound.
    bool printed(const std::string& line, std::chrono::milliseconds within = kPatience)
    {
        return host->printed(line, within);
    }

    // Polls the screen until it shows a picture satisfying the test.
    int showing(const std::function<bool(int)>& test, std::chrono::milliseconds within = kPatience)
    {
        return screen->waitFor(test, within);
    }
    // The picture on screen once it stopped changing (a paused player).
    int steadyPicture(std::chrono::milliseconds within = kPatience) { return screen->steady(kSettle, within); }

    // Milliseconds from the start until now.
    static long msSince(std::chrono::steady_clock::time_point start)
    {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }

    std::unique_ptr<HostProcess> host;
    std::unique_ptr<ScreenPictureReader> screen;
};

// The SRC parameter of a camera of the archive server at the port, every
// video port the same, for a recording of fps pictures a second.
inline std::string serverSource(int type, const std::string& codec, int port, int fps)
{
    const std::string p = std::to_string(port);
    return "SRC=compname=e2e&camsite=site&camname=timecode&type=" + std::to_string(type) +
           "&url=127.0.0.1&codec=" + codec + "&admin_port=" + p + "&h264_port=" + p + "&mpeg4_port=" + p +
           "&mjpeg_port=" + p + "&fps=" + std::to_string(fps);
}
