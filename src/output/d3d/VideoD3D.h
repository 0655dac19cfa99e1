#pragma once
#include <cstdint>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <log4cplus/logger.h>

#include "D3D9Types.h"
#include "IWatchable.h"
#include "PictureConverter.h"
#include "VideoBase.h"
#include "Watchdog.h"
#include "ZoomStepper.h"

struct AVFrame;

namespace D3D9 {
class Direct3D9;
class Direct3DDevice9;
class Direct3DSurface9;
class Direct3DTexture9;
class Direct3DVertexBuffer9;
class DirectInput8;
class DirectInputDevice8;
}  // namespace D3D9

namespace ZOR_Player {

// The Direct3D display back-end. Each picture is copied into an off-screen
// YV12 (4:2:0) or YUY2 (4:2:2) surface of the context's size, marked with the
// picture's range; the device stretches it, or the zoomed
// part of it, into a render-target texture of the area's size and draws that
// as one screen-aligned quad into the plug-in's window. Full screen covers the
// desktop; a 5000 ms watchdog without pictures, the left mouse button or
// Escape bring the window back.
//
// Create it with operator new into a shared pointer: the full-screen
// watchdog watches it through that pointer. Every operation may come from
// any thread; those that touch the device take the class mutex (one for every
// VideoD3D). The watchdog's expiry comes on its own thread.
class VideoD3D : public VideoBase, public ZOR::IWatchable, public boost::enable_shared_from_this<VideoD3D> {
public:
    static constexpr int kMaxZoomDepth = 15;
    static constexpr float kZoomStep = 0.015f;     // of the width less per zoom step; a zoom-out gives none back
    static constexpr int kWatchdogTimeout = 5000;  // milliseconds, scaled by Timing
    static constexpr D3DCOLOR kOpaqueBlack = 0xFF000000;
    static constexpr D3DCOLOR kOpaqueWhite = 0xFFFFFFFF;

    VideoD3D();
    ~VideoD3D() override;
    VideoD3D(const VideoD3D&) = delete;
    VideoD3D& operator=(const VideoD3D&) = delete;

    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) override;
    void ToggleFullScreen() override;
    void ZoomIn(int x, int y) override;
    void ResetZoom() override;
    void ZoomOut(int x, int y) override;
    int Redraw() override;
    int InitAPI(Platform::WindowHandle window) override;
    // 0; -1 no display mode, -3 no device or scene, -4 no surface.
    int ConfigAPI(tagRECT area, AVCodecContext* video, AVCodecContext* audio) override;
    int CloseAPI() override;
    void ResizeWindow(int width, int height) override;
    void ClearScreen(int red, int green, int blue, int alpha) override;

    void onExpired(int id) override;
    void onWarning(int id) override;

    // For tests, under the class mutex: the device (null before ConfigAPI),
    // full screen or not, the zoom depth and the stretched part of the
    // picture (whole when not zoomed).
    D3D9::Direct3DDevice9* device();
    bool fullScreen();
    int zoomDepth();
    RECT shownPart();

private:
    bool Custom_Error(int code, const char* text);
    bool D3D_ptrError(const void* pointer, int code, int& result);
    bool D3D_Error(HRESULT hr, int code, int& result);
    int FillPresentationParameters(D3DPRESENT_PARAMETERS& parameters);
    int FillFullScreenPresentationParameters(D3DPRESENT_PARAMETERS& parameters);
    HRESULT CreateSurface();
    int InitScene();
    bool ResetDevice(bool windowed);
    void EnterFullScreen();
    // Leaves the watchdog in retired: the caller stops it once it no longer
    // holds the class mutex.
    void LeaveFullScreen(ZOR::WatchdogPtr& retired);
    void InitDirectInput();
    void releaseDirectInput();
    void releaseScene();
    int Render(const boost::shared_ptr<ZOR::CAVFrame>& picture, ZOR::WatchdogPtr& retired);
    // Copies the picture into the locked off-screen surface.
    bool copyPicture(const AVFrame* picture, const D3DLOCKED_RECT& locked);
    void ZoomInStep();
    void ZoomOutStep();
    // Points the source rectangle at the zoom's part, or at none.
    void showZoomedPart();
    void resetZoomLocked();

    void* vertexData_ = nullptr;
    bool mouseExitArmed_ = false, keyboardExitArmed_ = false;
    HWND pluginWindow_ = 0;
    RECT areaRect_{0, 0, 0, 0};
    D3DCAPS9 caps_{};
    bool zoomInRequest_ = false, zoomOutRequest_ = false;
    int zoomPointX_ = 0, zoomPointY_ = 0;
    ZoomStepper zoom_{ZoomStepper::Settings{kMaxZoomDepth, kZoomStep, 0.0f}};
    // The part of the surface stretched: the zoom's part, or null for the
    // whole surface.
    RECT shownPart_{0, 0, 0, 0};
    RECT* sourceRect_ = nullptr;
    D3D9::Direct3D9* d3d_ = nullptr;
    D3D9::Direct3DDevice9* device_ = nullptr;
    D3DFORMAT displayFormat_ = D3DFMT_UNKNOWN;
    D3D9::Direct3DVertexBuffer9* vertexBuffer_ = nullptr;
    D3D9::Direct3DTexture9* renderTexture_ = nullptr;
    D3D9::Direct3DSurface9* surface_ = nullptr;
    RECT desktopRect_{0, 0, 0, 0};
    D3DPRESENT_PARAMETERS presentParameters_{};
    HWND desktopWindow_ = 0;
    bool windowed_ = true;
    D3D9::DirectInput8* directInput_ = nullptr;
    D3D9::DirectInputDevice8* mouse_ = nullptr;
    DIMOUSESTATE mouseState_{};
    D3D9::DirectInputDevice8* keyboard_ = nullptr;
    BYTE keyState_[256] = {};
    ZOR::WatchdogPtr watchdog_;

    int watchdogId_ = 0;  // each full-screen view's watchdog has its own id
    // Pictures of formats or sizes the surface does not take, converted to
    // its planar format and size here (in their range); kept from one
    // picture to the next.
    PictureConverter converter_;
    std::vector<std::uint8_t> converted_;
    log4cplus::Logger logger_;
};

}  // namespace ZOR_Player
