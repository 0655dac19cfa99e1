/*
 * Stands in for a display back-end. DisplayImage keeps each picture and answers a preset result,
 * and ConfigAPI stores the area and the codec contexts. The other control calls append a text line
 * through note. All state sits under one mutex and the readers return copies, so a player thread
 * can drive the back-end while the test inspects it.
 */
#include "RecordingVideo.h"

int RecordingVideo::DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_.push_back(picture);
    // Keeps the latest picture as well as the full list, both under the same lock.
    lastPicture_ = picture;
    return displayResult_;
}

void RecordingVideo::ToggleFullScreen()
{
    note("ToggleFullScreen");
}

void RecordingVideo::ZoomIn(int x, int y)
{
    note("ZoomIn " + std::to_string(x) + " " + std::to_string(y));
}

void RecordingVideo::ResetZoom()
{
    note("ResetZoom");
}

void RecordingVideo::StopZoomIn()
{
    note("StopZoomIn");
}

void RecordingVideo::StopZoomOut()
{
    note("StopZoomOut");
}

void RecordingVideo::ZoomOut(int x, int y)
{
    note("ZoomOut " + std::to_string(x) + " " + std::to_string(y));
}

int RecordingVideo::InitAPI(Platform::WindowHandle window)
{
    // std::to_string puts the handle in the line as a number.
    note("InitAPI " + std::to_string(window));
    return 0;
}

int RecordingVideo::ConfigAPI(ZOR_Player::tagRECT area, AVCodecContext* video, AVCodecContext* audio)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        area_ = area;
        videoContext_ = video;
        audioContext_ = audio;
    }
    // Called only after the locked block has closed: note takes the same mutex, and std::mutex is
    // not recursive, so calling it inside the block would deadlock.
    note("ConfigAPI");
    return 0;
}

int RecordingVideo::CloseAPI()
{
    note("CloseAPI");
    return 0;
}

bool RecordingVideo::Resume()
{
    // Noted before the lock is taken, for the same reason as in ConfigAPI.
    note("Resume");
    std::lock_guard<std::mutex> lock(mutex_);
    return resumable_;
}

void RecordingVideo::setResumable(bool resumable)
{
    std::lock_guard<std::mutex> lock(mutex_);
    resumable_ = resumable;
}

void RecordingVideo::ResizeWindow(int width, int height)
{
    note("ResizeWindow " + std::to_string(width) + " " + std::to_string(height));
}

void RecordingVideo::ClearScreen(int red, int green, int blue, int alpha)
{
    note("ClearScreen " + std::to_string(red) + " " + std::to_string(green) + " " + std::to_string(blue) + " " +
         std::to_string(alpha));
}

std::vector<boost::shared_ptr<ZOR::CAVFrame>> RecordingVideo::pictures() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
}

std::vector<std::string> RecordingVideo::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void RecordingVideo::setDisplayResult(int result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    displayResult_ = result;
}

// Every control call other than DisplayImage records one line through here, in the order the calls
// arrive.
void RecordingVideo::note(const std::string& call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}
