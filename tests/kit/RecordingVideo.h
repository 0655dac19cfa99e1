#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "VideoBase.h"

// A display back-end without a window, for tests: keeps every picture it is
// asked to show and a line per control call ("InitAPI", "ResizeWindow 640 480").
class RecordingVideo : public ZOR_Player::VideoBase {
public:
    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) override;
    void ToggleFullScreen() override;
    void ZoomIn(int x, int y) override;
    void ResetZoom() override;
    void StopZoomIn() override;
    void StopZoomOut() override;
    void ZoomOut(int x, int y) override;
    int InitAPI(Platform::WindowHandle window) override;
    int ConfigAPI(ZOR_Player::tagRECT area, AVCodecContext* video, AVCodecContext* audio) override;
    int CloseAPI() override;
    bool Resume() override;
    void ResizeWindow(int width, int height) override;
    void ClearScreen(int red, int green, int blue, int alpha) override;

    std::vector<boost::shared_ptr<ZOR::CAVFrame>> pictures() const;
    std::vector<std::string> calls() const;
    // What DisplayImage answers (0 unless set).
    void setDisplayResult(int result);
    // What Resume answers (true unless set): false as for a window gone.
    void setResumable(bool resumable);

private:
    void note(const std::string& call);

    mutable std::mutex mutex_;
    std::vector<boost::shared_ptr<ZOR::CAVFrame>> pictures_;
    std::vector<std::string> calls_;
    int displayResult_ = 0;
    bool resumable_ = true;
};
