// The group viewer in a real window under a private Xvfb: it stays open
// until the player stops or ends, then closes by itself and gives the save
// slot back, and a viewer opened after a stop is not closed by that stop.
#include "PictureSaver.h"

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include "Codes.h"
#include "GopTestOwner.h"
#include "PlayerTestSupport.h"
#include "XvfbServer.h"

using namespace PlayerTestSupport;
using ZOR_Player::GopPtr;
using ZOR_Player::PictureSaver;

namespace {

// How long a viewer must stay open when nothing closes it.
constexpr std::chrono::milliseconds kStaysOpen(500);
// Bound for opening and closing on a loaded machine.
constexpr std::chrono::seconds kPatience(20);

// How often each line of the saver's logger was written.
class SaverLines : public log4cplus::Appender {
public:
    SaverLines() : logger_(log4cplus::Logger::getInstance("PictureSaver")) {}
    ~SaverLines() override { destructorImpl(); }
    void close() override {}
    int count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (std::size_t at = text_.find(text); at != std::string::npos; at = text_.find(text, at + 1))
            ++n;
        return n;
    }
    // Waits until the text was written n times or the time is up.
    bool waitFor(const std::string& text, int n, std::chrono::milliseconds within)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (count(text) < n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    log4cplus::Logger logger_;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += event.getMessage() + "\n";
    }

private:
    std::mutex mutex_;
    std::string text_;
};

// The X server of the run, made before SFML is first used: SFML flushes its
// display connection in a finaliser at exit, and one whose server went ends
// the process, so the server is stopped after that finaliser ran.
bool startServer(std::string& error)
{
    static XvfbServer server;
    static bool started = server.start();
    if (!started) {
        error = server.error();
        return false;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    return true;
}

// The first group of an ffmpeg-made recording, decoded.
GopPtr decodedGroup(GopTestOwner& owner)
{
    const std::string file = recording(shape(PlaybackRecording::H264));
    const std::vector<FramePtr> frames = PlaybackRecording::frames(file, kStartMs);
    GopPtr gop = groups(frames, &owner, timeOf(kStartMs)).front().second;
    gop->Decode(owner.Decoding());
    return gop;
}

TEST(PictureSaverViewer, ClosesWhenThePlayerStopsOrEnds)
{
    std::string error;
    ASSERT_TRUE(startServer(error)) << error;
    GopTestOwner owner(PlaybackRecording::codecType(PlaybackRecording::H264));
    const GopPtr gop = decodedGroup(owner);
    ASSERT_GT(gop->Pictures().size(), 1u);
    const std::string opened = "viewer open with " + std::to_string(gop->Pictures().size()) + " pictures";

    log4cplus::SharedAppenderPtr appender(new SaverLines());
    auto* lines = static_cast<SaverLines*>(appender.get());
    // The saver's information lines, here alone.
    lines->logger_.addAppender(appender);
    lines->logger_.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    lines->logger_.setAdditivity(false);

    struct Case {
        const char* what;
        bool stops;  // the player stops (else the saver ends with its player)
    };
    const Case cases[] = {{"the player stops", true}, {"the player ends", false}};
    int viewers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto saver = std::make_unique<PictureSaver>();
        saver->SetWindow(1);
        saver->SetStream(CODEC_H264, nullptr);
        saver->ShownGroup(gop);
        saver->SnapshotAlt("cam");
        ++viewers;
        ASSERT_TRUE(lines->waitFor(opened, viewers, kPatience)) << "no viewer";
        std::this_thread::sleep_for(kStaysOpen);
        EXPECT_EQ(lines->count("viewer ended"), viewers - 1) << "closed with nothing closing it";
        EXPECT_FALSE(saver->CanExportAVI());

        if (c.stops) {
            saver->PlayerStopped();
            ASSERT_TRUE(lines->waitFor("viewer ended", viewers, kPatience)) << "still open after the stop";
            EXPECT_TRUE(saver->CanExportAVI());
            // The next viewer is not closed by the stop before it.
            saver->SnapshotAlt("cam");
            ++viewers;
            ASSERT_TRUE(lines->waitFor(opened, viewers, kPatience)) << "no viewer after the stop";
            std::this_thread::sleep_for(kStaysOpen);
            EXPECT_EQ(lines->count("viewer ended"), viewers - 1) << "a stop before it closed it";
            saver->PlayerStopped();
        } else {
            saver.reset();
        }
        ASSERT_TRUE(lines->waitFor("viewer ended", viewers, kPatience)) << "still open";
    }
    EXPECT_EQ(lines->count("another save is under way"), 0);
    lines->logger_.setAdditivity(true);
    lines->logger_.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
    lines->logger_.removeAppender(appender);
}

}  // namespace
