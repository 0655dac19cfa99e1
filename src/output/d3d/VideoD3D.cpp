/*
 * Direct3D 9 display back-end. ConfigAPI creates a device for the plug-in window, a scene
 * (render-target texture, vertex buffer, sampler and render states) and a YV12 or YUY2 offscreen
 * surface of the video context's size. Each render copies the picture into that surface, stretches
 * the shown part into the texture and draws it as a textured quad over the area. Full screen
 * resets the device onto the desktop window, acquires DirectInput mouse and keyboard so a left
 * click or Escape brings the window back, and runs a watchdog that does the same when pictures
 * stop. Zoom calls only set requests that the next render applies.
 */
#include "VideoD3D.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <boost/thread/mutex.hpp>
#include <log4cplus/loggingmacros.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "D3DErrors.h"
#include "Direct3D9.h"
#include "Direct3DDevice9.h"
#include "Direct3DSurface9.h"
#include "Direct3DTexture9.h"
#include "Direct3DVertexBuffer9.h"
#include "DirectInput8.h"
#include "DirectInputDevice8.h"
#include "KeptScaler.h"

namespace ZOR_Player {

using namespace D3D9;

namespace {

// A function-local static, so every VideoD3D shares this one mutex and no two instances' device
// work overlaps.
boost::mutex& classMutex()
{
    static boost::mutex mutex;
    return mutex;
}

// Pre-transformed vertices (XYZRHW): positions are window pixels, so the quad needs no matrices;
// each also carries a diffuse colour and one texture coordinate pair.
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};
constexpr int kQuadVertices = 4;
// Each vertex is four floats, a DWORD colour and two floats, 28 bytes; four of them make 112.
constexpr UINT kVertexBufferSize = kQuadVertices * sizeof(Vertex);  // 112 bytes
constexpr std::size_t kErrorText = 512;

template <class T>
void release(T*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}

bool is420(int format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

bool is422(int format)
{
    return format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P;
}

// Planar 4:2:0 planes into a YV12 surface: Y rows pitch apart, then the V and
// then the U rows half the pitch apart. Odd sizes round the chroma up.
void CopyYV12(const D3DLOCKED_RECT& locked, const std::uint8_t* const planes[3], const int strides[3], int width,
              int height)
{
    auto* bits = static_cast<std::uint8_t*>(locked.pBits);
    // YV12 chroma rows use half the luma pitch and V precedes U, which is why planes[2] (V) fills
    // the first chroma plane; for example, width 7, height 5 gives 4x3 chroma.
    const int pitch = locked.Pitch, chromaPitch = pitch / 2;
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    for (int row = 0; row < height; ++row)
        std::memcpy(bits + std::size_t(row) * pitch, planes[0] + std::size_t(row) * strides[0], std::size_t(width));
    // V starts right after the height luma rows; U follows chromaHeight V rows later.
    std::uint8_t* v = bits + std::size_t(pitch) * height;
    std::uint8_t* u = v + std::size_t(chromaPitch) * chromaHeight;
    for (int row = 0; row < chromaHeight; ++row) {
        std::memcpy(v + std::size_t(row) * chromaPitch, planes[2] + std::size_t(row) * strides[2],
                    std::size_t(chromaWidth));
        std::memcpy(u + std::size_t(row) * chromaPitch, planes[1] + std::size_t(row) * strides[1],
                    std::size_t(chromaWidth));
    }
}

// Planar 4:2:2 planes into a YUY2 surface: Y0 U Y1 V per pair of pixels; an
// odd last pixel is repeated.
void CopyYUY2(const D3DLOCKED_RECT& locked, const std::uint8_t* const planes[3], const int strides[3], int width,
              int height)
{
    auto* bits = static_cast<std::uint8_t*>(locked.pBits);
    // Example: width 5 gives 3 pairs, and the third pair's second luma repeats y[4].
    const int pairs = (width + 1) / 2;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* y = planes[0] + std::size_t(row) * strides[0];
        const std::uint8_t* u = planes[1] + std::size_t(row) * strides[1];
        const std::uint8_t* v = planes[2] + std::size_t(row) * strides[2];
        std::uint8_t* out = bits + std::size_t(row) * locked.Pitch;
        for (int j = 0; j < pairs; ++j, out += 4) {
            out[0] = y[2 * j];
            // 4:2:2 has one chroma sample per pair of pixels on every row, so chroma rows are
            // indexed like luma rows, with no halving.
            out[1] = u[j];
            out[2] = 2 * j + 1 < width ? y[2 * j + 1] : y[2 * j];
            out[3] = v[j];
        }
    }
}

}  // namespace

VideoD3D::VideoD3D() : logger_(log4cplus::Logger::getInstance("VideoD3D")) {}

VideoD3D::~VideoD3D()
{
    CloseAPI();
}

bool VideoD3D::Custom_Error(int code, const char* text)
{
    // Answers true, after logging, only for a negative code, so callers use it as an error test.
    if (code >= 0)
        return false;
    char line[kErrorText];
    std::snprintf(line, sizeof line, "%s :: (%d)", text, code);
    LOG4CPLUS_WARN(logger_, line);
    return true;
}

bool VideoD3D::D3D_ptrError(const void* pointer, int code, int& result)
{
    // Like D3D_Error, result is set only on failure; true means failure, which lets callers chain
    // checks and return result.
    if (pointer)
        return false;
    result = code;
    char line[kErrorText];
    std::snprintf(line, sizeof line, "Error: Invalid pointer to DirectX resource (%d)", code);
    LOG4CPLUS_WARN(logger_, line);
    return true;
}

bool VideoD3D::D3D_Error(HRESULT hr, int code, int& result)
{
    if (SUCCEEDED(hr))
        return false;
    result = code;
    char line[kErrorText];
    std::snprintf(line, sizeof line, "Error: %s error description: %s", DXGetErrorString(hr), DXGetErrorDescription(hr));
    LOG4CPLUS_WARN(logger_, line);
    return true;
}

int VideoD3D::InitAPI(Platform::WindowHandle window)
{
    // The desktop window and its rectangle are kept for full screen, where they become the device
    // window and the back buffer's size.
    pluginWindow_ = window;
    desktopWindow_ = GetDesktopWindow();
    GetWindowRect(desktopWindow_, &desktopRect_);
    boost::mutex::scoped_lock lock(classMutex());
    int result = 0;
    // The Direct3D object is created once and kept across ConfigAPI calls; -1 means it could not
    // be made, -2 means the caps query failed.
    if (!d3d_)
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    if (D3D_ptrError(d3d_, -1, result))
        return result;
    D3D_Error(d3d_->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps_), -2, result);
    return result;
}

int VideoD3D::FillPresentationParameters(D3DPRESENT_PARAMETERS& parameters)
{
    // areaRect_ mirrors area_; InitScene and Render size the texture and the quad from it, and the
    // full-screen variant replaces it with the desktop rectangle.
    areaRect_ = RECT{area_.left, area_.top, area_.right, area_.bottom};
    D3DDISPLAYMODE mode;
    int result = 0;
    if (!d3d_ || D3D_Error(d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), -1, result))
        return -1;
    // The back buffer takes the adapter's current display format, and InitScene gives the render
    // texture the same format.
    displayFormat_ = mode.Format;
    parameters = D3DPRESENT_PARAMETERS{};
    // Clamped to 1 so an empty or inverted area still gives a valid back buffer: a 0-wide area
    // becomes 1 wide.
    parameters.BackBufferWidth = UINT(std::max<LONG>(1, areaRect_.right - areaRect_.left));
    parameters.BackBufferHeight = UINT(std::max<LONG>(1, areaRect_.bottom - areaRect_.top));
    parameters.BackBufferFormat = displayFormat_;
    parameters.BackBufferCount = 1;
    parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    parameters.SwapEffect = D3DSWAPEFFECT_COPY;
    parameters.hDeviceWindow = pluginWindow_;
    parameters.Windowed = 1;
    parameters.EnableAutoDepthStencil = 0;
    parameters.Flags = D3DPRESENTFLAG_VIDEO;
    parameters.FullScreen_RefreshRateInHz = 0;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    return 0;
}

int VideoD3D::FillFullScreenPresentationParameters(D3DPRESENT_PARAMETERS& parameters)
{
    if (FillPresentationParameters(parameters) < 0)
        return -1;
    // The whole desktop becomes both the area and the back buffer, so the quad drawn in Render
    // covers the screen.
    areaRect_ = desktopRect_;
    parameters.BackBufferWidth = UINT(desktopRect_.right - desktopRect_.left);
    parameters.BackBufferHeight = UINT(desktopRect_.bottom - desktopRect_.top);
    parameters.hDeviceWindow = desktopWindow_;
    parameters.Windowed = 0;
    return 0;
}

int VideoD3D::ConfigAPI(tagRECT area, AVCodecContext* video, AVCodecContext*)
{
    // A watchdog taken out of service while leaving full screen is stopped below, only after the
    // class mutex is released.
    ZOR::WatchdogPtr retired;
    int result = 0;
    {
        boost::mutex::scoped_lock lock(classMutex());
        area_ = area;
        videoContext_ = video;
        // Full screen is left first, which resets the old device windowed before it is released.
        if (!windowed_)
            LeaveFullScreen(retired);
        // Everything made on the old device goes before the device itself; the zoom is reset
        // because its parts belong to the previous picture size.
        releaseScene();
        release(device_);
        resetZoomLocked();
        // Result codes: -1 for the parameters, -3 for the device or the scene, -4 for the surface.
        if (FillPresentationParameters(presentParameters_) < 0) {
            Custom_Error(-1, "FillPresentationParameters failed");
            result = -1;
        } else if (D3D_Error(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pluginWindow_,
                                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
                                                 &presentParameters_, &device_),
                             -3, result)) {
            // Cleared on failure so later calls see no device: Render then answers -3 and
            // ToggleFullScreen does nothing.
            device_ = nullptr;
        } else if (InitScene() < 0) {
            Custom_Error(-3, "Direct3D scene initialization failed !");
            result = -3;
        } else {
            D3D_Error(CreateSurface(), -4, result);
        }
    }
    if (retired)
        retired->stop();
    return result;
}

HRESULT VideoD3D::CreateSurface()
{
    if (!device_ || !videoContext_)
        return D3DERR_INVALIDCALL;
    // 4:2:2 pictures get a YUY2 surface and every other format YV12; copyPicture converts whatever
    // does not match the surface.
    const D3DFORMAT format = is422(videoContext_->pix_fmt) ? D3DFMT_YUY2 : D3DFMT_YV12;
    return device_->CreateOffscreenPlainSurface(UINT(videoContext_->width), UINT(videoContext_->height), format,
                                                D3DPOOL_DEFAULT, &surface_, nullptr);
}

int VideoD3D::InitScene()
{
    int result = 0;
    // The same clamped size as the back buffer, so the texture maps one to one onto the quad drawn
    // over the area.
    const UINT w = UINT(std::max<LONG>(1, areaRect_.right - areaRect_.left));
    const UINT h = UINT(std::max<LONG>(1, areaRect_.bottom - areaRect_.top));
    if (D3D_Error(device_->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, displayFormat_, D3DPOOL_DEFAULT,
                                         &renderTexture_, nullptr),
                  -3, result))
        return result;
    if (D3D_Error(device_->CreateVertexBuffer(kVertexBufferSize, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFvf,
                                              D3DPOOL_DEFAULT, &vertexBuffer_, nullptr),
                  -3, result))
        return result;
    // Clamping keeps edge texels from sampling the opposite side; linear filtering is used only
    // where the caps report it, point filtering otherwise.
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER,
                             (caps_.TextureFilterCaps & D3DPTFILTERCAPS_MINFLINEAR) ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER,
                             (caps_.TextureFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR) ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    device_->SetRenderState(D3DRS_AMBIENT, kOpaqueWhite);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, 0);
    device_->SetRenderState(D3DRS_LIGHTING, 0);
    device_->SetRenderState(D3DRS_DITHERENABLE, 1);
    device_->SetRenderState(D3DRS_STENCILENABLE, 0);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Where the device supports the comparison, pixels whose alpha is 0 are not drawn.
    if (caps_.AlphaCmpCaps & D3DPCMPCAPS_GREATER) {
        device_->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
        device_->SetRenderState(D3DRS_ALPHAREF, 0);
        device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    }
    // The texture colour is multiplied by the vertex colour, which is opaque white, so the picture
    // shows unchanged.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    return 0;
}

void VideoD3D::releaseScene()
{
    if (device_) {
        // The device keeps no reference to what it draws with, but drops it
        // all the same before the resources go.
        device_->SetTexture(0, nullptr);
        device_->SetStreamSource(0, nullptr, 0, 0);
    }
    release(surface_);
    release(renderTexture_);
    release(vertexBuffer_);
}

bool VideoD3D::ResetDevice(bool windowed)
{
    if ((windowed ? FillPresentationParameters(presentParameters_)
                  : FillFullScreenPresentationParameters(presentParameters_)) < 0)
        return false;
    // Resources in D3DPOOL_DEFAULT must all be released before Reset can succeed, so the scene and
    // surface go first and are rebuilt after.
    releaseScene();
    int result = 0;
    if (D3D_Error(device_->Reset(&presentParameters_), -1, result))
        return false;
    if (FAILED(CreateSurface()))
        return false;
    if (InitScene() < 0)
        return false;
    // Input is acquired again after each reset, windowed or full screen.
    InitDirectInput();
    return true;
}

void VideoD3D::InitDirectInput()
{
    // Made once per device; each full-screen view acquires them again.
    if (!directInput_) {
        // The DirectInput object and both devices are made once; each exit flag is true only when
        // both its cooperative level and data format were set (0 meaning success).
        void* made = nullptr;
        if (FAILED(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, &made, nullptr)))
            return;
        directInput_ = static_cast<DirectInput8*>(made);
        if (SUCCEEDED(directInput_->CreateDevice(GUID_SysMouse, &mouse_, nullptr)))
            mouseExitArmed_ = mouse_->SetCooperativeLevel(desktopWindow_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND) == 0 &&
                              mouse_->SetDataFormat(c_dfDIMouse) == 0;
        if (SUCCEEDED(directInput_->CreateDevice(GUID_SysKeyboard, &keyboard_, nullptr)))
            keyboardExitArmed_ =
                keyboard_->SetCooperativeLevel(desktopWindow_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND) == 0 &&
                keyboard_->SetDataFormat(c_dfDIKeyboard) == 0;
    }
    // A failed acquire clears the flag, so Render does not use that device's state to leave full
    // screen.
    if (mouse_)
        mouseExitArmed_ = mouseExitArmed_ && SUCCEEDED(mouse_->Acquire());
    if (keyboard_)
        keyboardExitArmed_ = keyboardExitArmed_ && SUCCEEDED(keyboard_->Acquire());
}

void VideoD3D::releaseDirectInput()
{
    if (mouse_)
        mouse_->Unacquire();
    if (keyboard_)
        keyboard_->Unacquire();
    release(mouse_);
    release(keyboard_);
    release(directInput_);
    mouseExitArmed_ = keyboardExitArmed_ = false;
}

void VideoD3D::EnterFullScreen()
{
    // Full screen is recorded before the reset; a reset that fails is only logged.
    windowed_ = false;
    if (!ResetDevice(false))
        Custom_Error(-1, "full screen reset failed");
}

void VideoD3D::LeaveFullScreen(ZOR::WatchdogPtr& retired)
{
    if (mouse_)
        mouse_->Unacquire();
    if (keyboard_)
        keyboard_->Unacquire();
    // The watchdog is handed to retired rather than stopped here, so the caller stops it after
    // releasing the class mutex.
    if (watchdog_)
        retired.swap(watchdog_);
    watchdog_.reset();
    // The device is reset windowed only if there is one; the window is moved back to area_ either
    // way.
    if (device_)
        ResetDevice(true);
    SetWindowPos(pluginWindow_, area_.left, area_.top, area_.right - area_.left, area_.bottom - area_.top);
    windowed_ = true;
}

int VideoD3D::DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture)
{
    ZOR::WatchdogPtr retired;
    int result;
    {
        boost::mutex::scoped_lock lock(classMutex());
        // Kept so that Redraw can render the same picture again.
        lastPicture_ = picture;
        result = Render(picture, retired);
    }
    if (retired)
        retired->stop();
    return result;
}

int VideoD3D::Redraw()
{
    ZOR::WatchdogPtr retired;
    int result;
    {
        boost::mutex::scoped_lock lock(classMutex());
        // With no last picture Render answers 0 and draws nothing.
        result = Render(lastPicture_, retired);
    }
    if (retired)
        retired->stop();
    return result;
}

bool VideoD3D::copyPicture(const AVFrame* picture, const D3DLOCKED_RECT& locked)
{
    // Matching pictures are copied straight into the locked surface; any other is first scaled by
    // converter_ into the surface's planar format.
    if (!picture || !picture->data[0])
        return false;
    // The surface has the context's size; a picture of another size is
    // scaled to it, as the other back-ends scale theirs.
    const int width = videoContext_->width, height = videoContext_->height;
    const int pictureWidth = picture->width > 0 ? picture->width : width;
    const int pictureHeight = picture->height > 0 ? picture->height : height;
    const int format = picture->format > AV_PIX_FMT_NONE ? picture->format : videoContext_->pix_fmt;
    bool fullRange = false;
    // plainTwin reports through fullRange whether format is a full-range one, and the surface is
    // told so its range matches the picture's.
    Platform::KeptScaler::plainTwin(format, fullRange);
    surface_->setFullRange(fullRange);
    const bool yuy2 = surface_->format() == D3DFMT_YUY2;
    // A direct copy needs the surface's size and a planar layout the surface takes as is: 4:2:2
    // into YUY2 or 4:2:0 into YV12.
    if (pictureWidth == width && pictureHeight == height) {
        if (is422(format) && yuy2) {
            CopyYUY2(locked, picture->data, picture->linesize, width, height);
            return true;
        }
        if (is420(format) && !yuy2) {
            CopyYV12(locked, picture->data, picture->linesize, width, height);
            return true;
        }
    }
    // Any other picture goes through the surface's planar format, in its
    // range and at the surface's size, in a buffer kept for the next picture.
    const AVPixelFormat planar = yuy2 ? (fullRange ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV422P)
                                      : (fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P);
    std::uint8_t* planes[4];
    int strides[4];
    const int size = av_image_get_buffer_size(planar, width, height, 1);
    if (size <= 0)
        return false;
    // resize keeps the vector's capacity, so the buffer grows to the largest size seen and is not
    // reallocated for each picture.
    converted_.resize(std::size_t(size));
    av_image_fill_arrays(planes, strides, converted_.data(), planar, width, height, 1);
    // A same-size conversion only changes the format and uses point sampling; bilinear is chosen
    // when the sizes differ.
    const bool resized = pictureWidth != width || pictureHeight != height;
    if (!converter_.scale(picture, pictureWidth, pictureHeight, format, planes, strides, width, height, planar,
                          resized ? SWS_BILINEAR : SWS_POINT))
        return false;
    const std::uint8_t* in[3] = {planes[0], planes[1], planes[2]};
    if (yuy2)
        CopyYUY2(locked, in, strides, width, height);
    else
        CopyYV12(locked, in, strides, width, height);
    return true;
}

int VideoD3D::Render(const boost::shared_ptr<ZOR::CAVFrame>& picture, ZOR::WatchdogPtr& retired)
{
    if (!picture)
        return 0;
    if (!device_)
        return -3;
    // DEVICENOTRESET means the lost device can be reset now; any other failure, such as a device
    // still lost, skips this frame with -1.
    const HRESULT level = device_->TestCooperativeLevel();
    if (level == D3DERR_DEVICENOTRESET) {
        if (!windowed_) {
            LeaveFullScreen(retired);  // resets windowed and puts the window back
            // After leaving full screen, a reset that failed leaves no surface to draw into.
            if (!surface_)
                return -1;
        } else if (!ResetDevice(true)) {
            return -1;
        }
    } else if (FAILED(level)) {
        return -1;
    }
    if (!surface_ || !renderTexture_ || !vertexBuffer_)
        return -3;
    // The area as it is after any reset above.
    const float w = float(areaRect_.right - areaRect_.left), h = float(areaRect_.bottom - areaRect_.top);

    int result = 0;
    D3DLOCKED_RECT locked;
    // DISCARD because the whole surface is rewritten; out of memory gives -1, any other lock
    // failure -3.
    const HRESULT lockedResult = surface_->LockRect(&locked, nullptr, D3DLOCK_DISCARD);
    if (D3D_Error(lockedResult, lockedResult == E_OUTOFMEMORY ? -1 : -3, result))
        return result;
    const bool copied = copyPicture(picture->picture(), locked);
    // Unlocked whether or not the copy worked, before the result is checked.
    surface_->UnlockRect();
    if (!copied)
        return -3;

    if (D3D_Error(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kOpaqueBlack, 1.0f, 0), -2, result))
        return result;
    Direct3DSurface9* target = nullptr;
    if (D3D_Error(renderTexture_->GetSurfaceLevel(0, &target), -3, result))
        return result;
    // Zoom requests are applied here, under the mutex, so sourceRect_ changes only between frames;
    // zoom-in wins when both are set, and both requests are cleared after the stretch.
    if (zoomInRequest_)
        ZoomInStep();
    else if (zoomOutRequest_)
        ZoomOutStep();
    // Copies sourceRect_ (the zoomed part, or the whole surface when null) into the whole texture
    // surface, converting from YUV to the texture's format.
    const HRESULT stretched = device_->StretchRect(surface_, sourceRect_, target, nullptr, D3DTEXF_NONE);
    zoomInRequest_ = zoomOutRequest_ = false;
    target->Release();
    if (D3D_Error(stretched, -4, result))
        return result;

    if (D3D_Error(vertexBuffer_->Lock(0, 0, &vertexData_, D3DLOCK_DISCARD), -5, result))
        return result;
    // The quad spans the area in pixels with texture coordinates 0 to 1, and the triangle fan
    // 0-1-2-3 draws it as two triangles.
    const Vertex quad[kQuadVertices] = {{0, 0, 0, 1, kOpaqueWhite, 0, 0},
                                        {w, 0, 0, 1, kOpaqueWhite, 1, 0},
                                        {w, h, 0, 1, kOpaqueWhite, 1, 1},
                                        {0, h, 0, 1, kOpaqueWhite, 0, 1}};
    std::memcpy(vertexData_, quad, sizeof quad);
    // Cleared once written because the pointer is valid only while the buffer is locked.
    vertexData_ = nullptr;
    if (D3D_Error(vertexBuffer_->Unlock(), -5, result))
        return result;

    if (D3D_Error(device_->BeginScene(), -6, result))
        return result;
    // The chain stops at the first failure with its code (-7 to -11) in result; EndScene still
    // runs to close the scene, and only then is result returned.
    !D3D_Error(device_->SetTexture(0, renderTexture_), -7, result) &&
        !D3D_Error(device_->SetStreamSource(0, vertexBuffer_, 0, sizeof(Vertex)), -8, result) &&
        !D3D_Error(device_->SetVertexShader(nullptr), -9, result) && !D3D_Error(device_->SetFVF(kFvf), -10, result) &&
        !D3D_Error(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), -11, result);
    if (FAILED(device_->EndScene())) {
        Custom_Error(-12, "End Scene Failure");
        return -12;
    }
    if (result < 0)
        return result;
    if (D3D_Error(device_->Present(nullptr, nullptr, 0, nullptr), -13, result))
        return result;

    // In full screen each presented frame kicks the watchdog so it does not expire; a left click
    // or Escape, read only from an armed device, leaves full screen and answers -1.
    if (!windowed_) {
        if (watchdog_)
            watchdog_->kick();
        if (mouse_ && SUCCEEDED(mouse_->GetDeviceState(sizeof mouseState_, &mouseState_)) && mouseExitArmed_ &&
            (mouseState_.rgbButtons[0] & DI_PRESSED)) {
            LeaveFullScreen(retired);
            return -1;
        }
        if (keyboard_ && SUCCEEDED(keyboard_->GetDeviceState(sizeof keyState_, keyState_)) && keyboardExitArmed_ &&
            (keyState_[DIK_ESCAPE] & DI_PRESSED)) {
            LeaveFullScreen(retired);
            return -1;
        }
    }
    return 0;
}

void VideoD3D::ToggleFullScreen()
{
    ZOR::WatchdogPtr retired;
    {
        boost::mutex::scoped_lock lock(classMutex());
        if (!device_)
            return;
        if (!windowed_) {
            LeaveFullScreen(retired);
        } else {
            boost::shared_ptr<ZOR::IWatchable> self;
            try {
                // shared_from_this throws bad_weak_ptr when no shared pointer owns the object;
                // full screen then runs without a watchdog.
                self = shared_from_this();
            } catch (const boost::bad_weak_ptr&) {
                LOG4CPLUS_WARN(logger_, "not held by a shared pointer: full screen has no watchdog");
            }
            if (self) {
                try {
                    // Each watchdog gets a new id, so onExpired can tell the current watchdog from
                    // one already retired.
                    ZOR::WatchdogPtr watchdog(new ZOR::Watchdog(self, ++watchdogId_, true, kWatchdogTimeout));
                    watchdog_ = watchdog;
                    watchdog->start();
                } catch (const std::exception& e) {
                    LOG4CPLUS_WARN(logger_, "no watchdog for full screen: " << e.what());
                }
            }
            EnterFullScreen();
        }
    }
    if (retired)
        retired->stop();
}

void VideoD3D::onExpired(int id)
{
    ZOR::WatchdogPtr retired;
    {
        boost::mutex::scoped_lock lock(classMutex());
        // Only the watchdog of the current full-screen view brings the window back.
        if (!watchdog_ || id != watchdogId_ || windowed_)
            return;
        LOG4CPLUS_INFO(logger_, "no pictures for full screen: back to the window");
        LeaveFullScreen(retired);
    }
    if (retired)
        retired->stop();  // from inside its own callback: returns at once
}

void VideoD3D::onWarning(int) {}

// Only records the point and the request; the next Render applies them with the device under the
// same mutex.
void VideoD3D::ZoomIn(int x, int y)
{
    boost::mutex::scoped_lock lock(classMutex());
    zoomPointX_ = x;
    zoomPointY_ = y;
    zoomInRequest_ = true;
}

void VideoD3D::ZoomOut(int, int)
{
    boost::mutex::scoped_lock lock(classMutex());
    zoomOutRequest_ = true;
}

void VideoD3D::ResetZoom()
{
    boost::mutex::scoped_lock lock(classMutex());
    resetZoomLocked();
}

void VideoD3D::resetZoomLocked()
{
    // Nothing to undo when there has been no zoom since the last reset.
    if (!zoom_.zoomedIn() && !zoom_.zoomedBack())
        return;
    zoom_.reset();
    zoomInRequest_ = zoomOutRequest_ = false;
    zoomPointX_ = zoomPointY_ = 0;
    // A null source rectangle makes StretchRect copy the whole surface.
    sourceRect_ = nullptr;
}

void VideoD3D::showZoomedPart()
{
    const ZoomStepper::Part* part = zoom_.shown();
    if (!part) {
        sourceRect_ = nullptr;
        return;
    }
    // Part to RECT edges: part 10, 20, 100 x 75 gives {10, 20, 110, 95}; the member shownPart_
    // holds it so sourceRect_ stays valid between frames.
    shownPart_ = RECT{part->x, part->y, part->x + part->width, part->y + part->height};
    sourceRect_ = &shownPart_;
}

void VideoD3D::ZoomInStep()
{
    // A window point in picture pixels: by the picture-per-area ratio.
    zoom_.zoomIn(zoomPointX_, zoomPointY_, videoContext_->width, videoContext_->height,
                 int(areaRect_.right - areaRect_.left), int(areaRect_.bottom - areaRect_.top));
    showZoomedPart();
}

void VideoD3D::ZoomOutStep()
{
    // At depth 1 a step out goes to the whole picture through resetZoomLocked, which also clears
    // the requests and the source rectangle.
    if (zoom_.depth() <= 1) {
        resetZoomLocked();
        return;
    }
    zoom_.zoomOut();
    showZoomedPart();
}

int VideoD3D::CloseAPI()
{
    ZOR::WatchdogPtr retired;
    {
        boost::mutex::scoped_lock lock(classMutex());
        // Full screen ends without a device reset, since the device is released below, and the
        // window is put back at area_.
        if (!windowed_) {
            // Full screen ends first: its watchdog and input go with it.
            if (watchdog_)
                retired.swap(watchdog_);
            watchdog_.reset();
            windowed_ = true;
            SetWindowPos(pluginWindow_, area_.left, area_.top, area_.right - area_.left, area_.bottom - area_.top);
        }
        // Input, scene, device and Direct3D object are released in that order, each after whatever
        // was made from it.
        releaseDirectInput();
        releaseScene();
        release(device_);
        release(d3d_);
    }
    if (retired)
        retired->stop();
    return 0;
}

void VideoD3D::ResizeWindow(int, int) {}

void VideoD3D::ClearScreen(int, int, int, int) {}

Direct3DDevice9* VideoD3D::device()
{
    boost::mutex::scoped_lock lock(classMutex());
    return device_;
}

bool VideoD3D::fullScreen()
{
    boost::mutex::scoped_lock lock(classMutex());
    return !windowed_;
}

int VideoD3D::zoomDepth()
{
    boost::mutex::scoped_lock lock(classMutex());
    return zoom_.depth();
}

RECT VideoD3D::shownPart()
{
    boost::mutex::scoped_lock lock(classMutex());
    // Either the zoomed part or the whole picture, which is 0 x 0 without a video context.
    if (sourceRect_)
        return *sourceRect_;
    return RECT{0, 0, videoContext_ ? videoContext_->width : 0, videoContext_ ? videoContext_->height : 0};
}

}  // namespace ZOR_Player
