#pragma once
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "IVideoAPI.h"

// A display back-end that hands everything to a real one and notes when the
// real one has drawn a picture: the time its DisplayImage came back without
// an error, and the picture's own time. Benchmarks wait on it for the picture
// a control should bring to the screen.
class ShownPictureDisplay : public ZOR_Player::IVideoAPI {
public:
    using Clock = std::chrono::steady_clock;

    explicit ShownPictureDisplay(ZOR_Player::VideoPtr real);

    // From now on, looks out for the first picture drawn whose time is at or
    // after from; for any picture when from is not a date.
    void watchFor(boost::posix_time::ptime from);
    // Waits up to limit for that picture; answers when it was drawn, and its time.
    bool waitForWatched(std::chrono::milliseconds limit, Clock::time_point& shown, boost::posix_time::ptime& time);
    // The time of the last picture drawn; not a date before the first.
    boost::posix_time::ptime lastPictureTime();
    // How many pictures have been drawn.
    std::uint64_t drawnCount();

    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) override;
    int ScaleImage(int sourceWidth, int sourceHeight, boost::shared_ptr<ZOR::CAVFrame> with,
                   boost::shared_ptr<ZOR::CAVFrame> picture) override;
    void ToggleFullScreen() override { real_->ToggleFullScreen(); }
    void ZoomIn(int x, int y) override { real_->ZoomIn(x, y); }
    void ResetZoom() override { real_->ResetZoom(); }
    void StopZoomIn() override { real_->StopZoomIn(); }
    void StopZoomOut() override { real_->StopZoomOut(); }
    void ZoomOut(int x, int y) override { real_->ZoomOut(x, y); }
    int Redraw() override { return real_->Redraw(); }
    int InitAPI(Platform::WindowHandle window) override { return real_->InitAPI(window); }
    int ConfigAPI(ZOR_Player::tagRECT area, AVCodecContext* video, AVCodecContext* audio) override
    {
        return real_->ConfigAPI(area, video, audio);
    }
    int CloseAPI() override { return real_->CloseAPI(); }
    bool Resume() override { return real_->Resume(); }
    void ResizeWindow(int width, int height) override { real_->ResizeWindow(width, height); }
    void ClearScreen(int red, int green, int blue, int alpha) override { real_->ClearScreen(red, green, blue, alpha); }

private:
    ZOR_Player::VideoPtr real_;
    std::mutex mutex_;
    std::condition_variable shown_;
    bool watching_ = false;
    bool seen_ = false;
    boost::posix_time::ptime from_;
    Clock::time_point seenAt_;
    boost::posix_time::ptime seenTime_;
    boost::posix_time::ptime lastTime_;
    std::uint64_t drawn_ = 0;
};
