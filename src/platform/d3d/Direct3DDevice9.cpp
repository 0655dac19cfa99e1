/*
 * Renders in software into one byte-vector back buffer and hands it to a WindowPresenter for the
 * device window, or for a full-screen window of the device's own. configure checks presentation
 * parameters and sets up the window, back buffer and state; Reset calls it again. StretchRect
 * converts and scales surfaces through libswscale, and DrawPrimitive draws one axis-aligned
 * textured quad through drawQuad using the sampler, render and texture-stage state the setters
 * record. State_ moves to Lost when Present fails, to NotReset after simulateLoss or a failed
 * Reset, and back to Ready after a successful configure. Every entry point that touches shared
 * state holds the recursive mutex.
 */
#include "Direct3DDevice9.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "Direct3DSurface9.h"
#include "Direct3DTexture9.h"
#include "Direct3DVertexBuffer9.h"
#include "WindowPresenter.h"
#include "XErrorTrap.h"

namespace D3D9 {

namespace {

// Seven four-byte fields, matching Vertex; DrawPrimitive's static_assert ties the two together.
constexpr UINT kVertexStride = 28;  // bytes: x, y, z, 1/w, diffuse, u, v
constexpr int kQuadVertices = 4;
// A weight of 256 takes all of the second texel, so the filter weights run over [0, 256] and a
// shift by 8 divides them back out.
constexpr int kWeightOne = 256;           // fixed-point 1.0 of a filter weight
// Point sampling adds this before floor, so u * width that should land exactly on a texel edge but
// comes out as, say, 0.999999 still picks texel 1.
constexpr double kTexelEpsilon = 1e-5;    // texels; float error of u * width at a texel edge
constexpr DWORD kMaxTextureSize = 16384;  // texels per side
constexpr std::uint32_t kOpaqueAlpha = 0xFF000000u;  // the X byte of an X8R8G8B8 pixel read as a little-endian number

// X8R8G8B8 in memory is B, G, R, X, which is libswscale's BGR0, so the default case covers the
// back-buffer format.
AVPixelFormat swsFormat(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_YV12:
        return AV_PIX_FMT_YUV420P;
    case D3DFMT_YUY2:
        return AV_PIX_FMT_YUYV422;
    default:
        return AV_PIX_FMT_BGR0;
    }
}

// Demands a non-empty rectangle inside the surface: {0, 0, 0, 10} fails because left is not less
// than right.
bool inside(const RECT& r, int width, int height)
{
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= width &&
           r.bottom <= height;
}

// Pixel (column or row) positions covered by [a, b) under Direct3D 9's rule:
// pixel centres at integers, left and top edges inclusive.
void covered(float a, float b, int limit, int& first, int& end)
{
    // With a = 10.5 and b = 20.5, first is 11 and end is 21, so pixels 11 to 20 are drawn; a = 10
    // includes pixel 10. The min and max make the order of a and b irrelevant, and when end <=
    // first nothing is drawn.
    first = std::max(0, int(std::ceil(std::min(a, b))));
    end = std::min(limit, int(std::ceil(std::max(a, b))));
}

// For each covered pixel p: the two texels and the weight of the second, for
// texture coordinate t(p) = ta + (p - a) / (b - a) * (tb - ta) on a texture of
// size texels. Clamp addressing.
void texelSteps(int first, int end, float a, float b, float ta, float tb, int size, bool linear,
                std::vector<int>& steps)
{
    // Three ints per pixel: the first texel, the second texel, and the second's weight.
    steps.resize(std::size_t(std::max(0, end - first)) * 3);
    for (int p = first; p < end; ++p) {
        // Example: a = 0, b = 4, ta = 0, tb = 1 on a texture 2 texels wide. Pixel 0 gives texel
        // 0.0; linearly this means s = -0.5 and i0 = -1, clamped to 0, with weight 128. Pixel 1
        // gives 0.5, so s = 0, i0 = 0, i1 = 1 and weight 0.
        const double t = ta + (double(p) - a) / (double(b) - a) * (double(tb) - ta);
        const double texel = t * size;
        int i0, i1, weight;
        if (linear) {
            // Texel centres sit at half-integers, so the half is taken off before the two
            // neighbours are found.
            const double s = texel - 0.5;
            const double base = std::floor(s);
            i0 = int(base);
            i1 = i0 + 1;
            weight = int(std::lround((s - base) * kWeightOne));
        } else {
            i0 = i1 = int(std::floor(texel + kTexelEpsilon));
            weight = 0;
        }
        int* step = &steps[std::size_t(p - first) * 3];
        // Indices past either edge are clamped to it, which gives clamp addressing and keeps every
        // read inside the texture.
        step[0] = std::clamp(i0, 0, size - 1);
        step[1] = std::clamp(i1, 0, size - 1);
        step[2] = weight;
    }
}

inline int lerp(int a, int b, int weight)
{
    // Example: a = 100, b = 200, weight 128 gives 100 + (100 * 128 >> 8) = 150.
    return a + (((b - a) * weight) >> 8);
}

// lerp() on the four bytes of two pixels at once, two bytes per multiply:
// a + ((b - a) * w >> 8) equals (a * (256 - w) + b * w) >> 8, and with w in
// [0, 256] each byte's sum stays below 65536, inside its 16 bits.
inline std::uint32_t lerpPixel(std::uint32_t a, std::uint32_t b, int weight)
{
    // Bytes 0 and 2 go through as two 16-bit lanes and are shifted back down. Bytes 1 and 3 are
    // moved down before the multiply, so each lane's product, already scaled by 256, lands its
    // result byte back in place, and the inverted mask keeps those bytes.
    constexpr std::uint32_t kEvenBytes = 0x00FF00FFu;
    const std::uint32_t w = std::uint32_t(weight), rest = std::uint32_t(kWeightOne - weight);
    const std::uint32_t even = (((a & kEvenBytes) * rest + (b & kEvenBytes) * w) >> 8) & kEvenBytes;
    const std::uint32_t odd = ((a >> 8 & kEvenBytes) * rest + (b >> 8 & kEvenBytes) * w) & ~kEvenBytes;
    return even | odd;
}

inline std::uint32_t pixelAt(const std::uint8_t* p)
{
    // The memcpy reads four bytes as a native 32-bit number with no alignment or aliasing
    // requirement on the byte pointer.
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

// The device owns the display connection: the destructor closes it. Back_ and parameters_ stay
// empty until configure succeeds.
Direct3DDevice9::Direct3DDevice9(Display* display, const D3DDISPLAYMODE& mode)
    : display_(display), mode_(mode), presenter_(new WindowPresenter(display))
{
}

Direct3DDevice9::~Direct3DDevice9()
{
    // The presenter was built on display_, so it goes first, then the full-screen window, and the
    // connection closes last.
    presenter_.reset();
    if (fullScreenWindow_)
        XDestroyWindow(display_, fullScreenWindow_);
    XCloseDisplay(display_);
}

bool Direct3DDevice9::sharedMemory() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return presenter_->sharedMemory();
}

void Direct3DDevice9::simulateLoss()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Until the next Reset, TestCooperativeLevel then reports DEVICENOTRESET and Present reports
    // DEVICELOST.
    state_ = State::NotReset;
}

bool Direct3DDevice9::windowGone()
{
    // The trap turns the X error raised for a destroyed window into a failure result instead of an
    // Xlib error exit.
    Platform::XErrorTrap trap(display_);
    XWindowAttributes attributes;
    return !XGetWindowAttributes(display_, parameters_.hDeviceWindow, &attributes) || trap.failed();
}

HRESULT Direct3DDevice9::configure(D3DPRESENT_PARAMETERS* p)
{
    // Rejects everything the device cannot do: more than one back buffer, multisampling, a
    // depth-stencil buffer, any swap effect but copy or discard, no device window, or a
    // presentation interval other than the default.
    if (!p || p->BackBufferCount > 1 || p->MultiSampleType != D3DMULTISAMPLE_NONE || p->EnableAutoDepthStencil ||
        (p->SwapEffect != D3DSWAPEFFECT_COPY && p->SwapEffect != D3DSWAPEFFECT_DISCARD) || !p->hDeviceWindow ||
        p->PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT)
        return D3DERR_INVALIDCALL;
    XWindowAttributes attributes;
    {
        // The window has to exist; its size is needed below for a windowed back buffer left at 0.
        Platform::XErrorTrap trap(display_);
        if (!XGetWindowAttributes(display_, p->hDeviceWindow, &attributes) || trap.failed())
            return D3DERR_INVALIDCALL;
    }
    if (p->Windowed) {
        if ((p->BackBufferFormat != D3DFMT_UNKNOWN && p->BackBufferFormat != mode_.Format) ||
            p->FullScreen_RefreshRateInHz != 0)
            return D3DERR_INVALIDCALL;
        // A 640 by 480 window with both sizes given as 0 yields a 640 by 480 back buffer, written
        // back into the caller's structure.
        if (p->BackBufferWidth == 0)
            p->BackBufferWidth = UINT(attributes.width);
        if (p->BackBufferHeight == 0)
            p->BackBufferHeight = UINT(attributes.height);
        p->BackBufferFormat = mode_.Format;
        // Checked after the defaults, so a size taken from a large window is limited too.
        if (p->BackBufferWidth > kMaxTextureSize || p->BackBufferHeight > kMaxTextureSize)
            return D3DERR_INVALIDCALL;
    } else if (p->BackBufferWidth != mode_.Width || p->BackBufferHeight != mode_.Height ||
               p->BackBufferFormat != mode_.Format) {
        return D3DERR_INVALIDCALL;  // full screen keeps the screen's mode: no mode change
    }
    // A count of 0 means one back buffer, and the caller sees it as 1.
    if (p->BackBufferCount == 0)
        p->BackBufferCount = 1;

    // The full-screen window is made once and kept across resets that stay full screen.
    // Override-redirect keeps the window manager from moving it, and XSync makes sure it exists
    // before the first Present.
    if (!p->Windowed && !fullScreenWindow_) {
        const int screen = DefaultScreen(display_);
        XSetWindowAttributes set{};
        set.override_redirect = True;
        set.background_pixel = BlackPixel(display_, screen);
        fullScreenWindow_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, mode_.Width, mode_.Height, 0,
                                          CopyFromParent, InputOutput, CopyFromParent,
                                          CWOverrideRedirect | CWBackPixel, &set);
        XStoreName(display_, fullScreenWindow_, "Direct3D full screen");
        XMapRaised(display_, fullScreenWindow_);
        XSync(display_, False);
    } else if (p->Windowed && fullScreenWindow_) {
        XDestroyWindow(display_, fullScreenWindow_);
        XSync(display_, False);
        fullScreenWindow_ = 0;
    }
    // Only reached on success; every earlier return leaves parameters_, back_ and state_ as they
    // were.
    parameters_ = *p;
    // The buffer is cleared to zero on every configure; a 640 by 480 buffer is 640 * 480 * 4 =
    // 1,228,800 bytes.
    back_.assign(std::size_t(p->BackBufferWidth) * p->BackBufferHeight * 4, 0);
    state_ = State::Ready;
    return D3D_OK;
}

HRESULT Direct3DDevice9::TestCooperativeLevel()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A window that went away is noticed by the next Present, as Direct3D 9
    // notices it.
    switch (state_) {
    case State::Lost:
        return D3DERR_DEVICELOST;
    case State::NotReset:
        return D3DERR_DEVICENOTRESET;
    default:
        return D3D_OK;
    }
}

HRESULT Direct3DDevice9::Reset(D3DPRESENT_PARAMETERS* parameters)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Default-pool resources must all be released first, as Direct3D 9 asks.
    if (live_ > 0 || inScene_)
        return D3DERR_INVALIDCALL;
    // A windowed device whose window is gone stays lost, so configure is not tried.
    if (state_ == State::Lost && parameters_.Windowed && windowGone())
        return D3DERR_DEVICELOST;
    const HRESULT result = configure(parameters);
    // A failed configure leaves the device NotReset, so Present refuses until a Reset succeeds.
    if (FAILED(result))
        state_ = State::NotReset;
    return result;
}

HRESULT Direct3DDevice9::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                     Direct3DSurface9** surface, HANDLE* shared)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only default-pool YV12, YUY2 or X8R8G8B8 surfaces with no shared handle. The surface has no
    // container, so it holds a reference to the device and counts as a live resource.
    if (!surface || shared || pool != D3DPOOL_DEFAULT || width == 0 || height == 0 || width > kMaxTextureSize ||
        height > kMaxTextureSize || (format != D3DFMT_YV12 && format != D3DFMT_YUY2 && format != D3DFMT_X8R8G8B8))
        return D3DERR_INVALIDCALL;
    *surface = new Direct3DSurface9(this, nullptr, format, width, height);
    return D3D_OK;
}

HRESULT Direct3DDevice9::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                       D3DPOOL pool, Direct3DTexture9** texture, HANDLE* shared)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only single-level render-target textures in the screen's format, so StretchRect and drawQuad
    // can treat them as four-byte pixels.
    if (!texture || shared || levels != 1 || usage != D3DUSAGE_RENDERTARGET || pool != D3DPOOL_DEFAULT ||
        format != mode_.Format || width == 0 || height == 0 || width > kMaxTextureSize || height > kMaxTextureSize)
        return D3DERR_INVALIDCALL;
    *texture = new Direct3DTexture9(this, format, width, height);
    return D3D_OK;
}

HRESULT Direct3DDevice9::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                            Direct3DVertexBuffer9** buffer, HANDLE* shared)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only dynamic write-only buffers of this FVF, and at least one vertex long.
    if (!buffer || shared || usage != (D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY) || pool != D3DPOOL_DEFAULT ||
        fvf != kFvf || length < kVertexStride)
        return D3DERR_INVALIDCALL;
    *buffer = new Direct3DVertexBuffer9(this, length, fvf);
    return D3D_OK;
}

HRESULT Direct3DDevice9::StretchRect(Direct3DSurface9* source, const RECT* sourceRect, Direct3DSurface9* target,
                                     const RECT* targetRect, D3DTEXTUREFILTERTYPE filter)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Surfaces from another device, locked surfaces, a target not in the back-buffer format and
    // other filters are refused; NONE and POINT both scale as SWS_POINT.
    if (!source || !target || source->device() != this || target->device() != this || inScene_ ||
        source->locked() || target->locked() || target->format() != mode_.Format ||
        (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR))
        return D3DERR_INVALIDCALL;
    const RECT whole{0, 0, source->width(), source->height()};
    const RECT from = sourceRect ? *sourceRect : whole;
    const RECT to = targetRect ? *targetRect : RECT{0, 0, target->width(), target->height()};
    if (!inside(from, source->width(), source->height()) || !inside(to, target->width(), target->height()))
        return D3DERR_INVALIDCALL;
    const AVPixelFormat inFormat = swsFormat(source->format());
    const int sw = from.right - from.left, sh = from.bottom - from.top;
    const int tw = to.right - to.left, th = to.bottom - to.top;
    // Stretch_ returns a scaler matching these sizes, formats, flags and the source's range, so
    // repeated calls with the same shape reuse it.
    SwsContext* scaler = stretch_.get({sw, sh, inFormat, tw, th, AV_PIX_FMT_BGR0,
                                       filter == D3DTEXF_LINEAR ? SWS_BILINEAR : SWS_POINT, source->fullRange()});
    if (!scaler)
        return D3DERR_DRIVERINTERNALERROR;
    std::uint8_t* bits = source->bits();
    const int pitch = source->pitch();
    const std::uint8_t* in[4] = {};
    int inPitch[4] = {};
    // YV12 stores the full Y plane, then V, then U, each chroma plane at half the pitch with
    // (height + 1) / 2 rows. For example, a 100 by 50 surface has pitch 192, so V starts at byte
    // 9600 and U at 9600 + 96 * 25 = 12000.
    if (source->format() == D3DFMT_YV12) {
        const int chromaPitch = pitch / 2;
        std::uint8_t* v = bits + std::size_t(pitch) * source->height();
        std::uint8_t* u = v + std::size_t(chromaPitch) * ((source->height() + 1) / 2);
        // Chroma is sampled at half resolution, so the top and left are halved and an odd left
        // shares the chroma of the pixel before it.
        const std::size_t chromaOffset = std::size_t(from.top / 2) * chromaPitch + from.left / 2;
        in[0] = bits + std::size_t(from.top) * pitch + from.left;
        in[1] = u + chromaOffset;
        in[2] = v + chromaOffset;
        inPitch[0] = pitch;
        inPitch[1] = inPitch[2] = chromaPitch;
    } else {
        // YUY2 pairs two pixels: a rectangle starts on a pair.
        const int bytesPerPixel = source->format() == D3DFMT_YUY2 ? 2 : 4;
        // A left of 5, for example, starts reading at pixel 4.
        const int left = source->format() == D3DFMT_YUY2 ? from.left & ~1 : from.left;
        in[0] = bits + std::size_t(from.top) * pitch + std::size_t(left) * bytesPerPixel;
        inPitch[0] = pitch;
    }
    // The target is in the screen's format, so it is always four bytes per pixel.
    std::uint8_t* out[4] = {target->bits() + std::size_t(to.top) * target->pitch() + std::size_t(to.left) * 4};
    const int outPitch[4] = {target->pitch(), 0, 0, 0};
    // Converts the sh source rows starting at the rectangle's origin.
    sws_scale(scaler, in, inPitch, 0, sh, out, outPitch);
    return D3D_OK;
}

HRESULT Direct3DDevice9::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR colour, float, DWORD)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // There is no depth or stencil buffer to clear.
    if (count != 0 || rects || flags != D3DCLEAR_TARGET)
        return D3DERR_INVALIDCALL;
    std::uint32_t* pixel = reinterpret_cast<std::uint32_t*>(back_.data());
    // The ARGB colour is written as one native 32-bit value per pixel, which in memory is the B,
    // G, R, X order of the back buffer.
    std::fill(pixel, pixel + back_.size() / 4, std::uint32_t(colour));
    return D3D_OK;
}

HRESULT Direct3DDevice9::BeginScene()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Scenes do not nest. DrawPrimitive needs to be inside one, and StretchRect, Reset and Present
    // need to be outside.
    if (inScene_)
        return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT Direct3DDevice9::EndScene()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!inScene_)
        return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (sampler != 0)
        return D3DERR_INVALIDCALL;
    switch (type) {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
        // Only clamp addressing exists, because texelSteps always clamps.
        return value == D3DTADDRESS_CLAMP ? D3D_OK : D3DERR_INVALIDCALL;
    case D3DSAMP_MINFILTER:
    case D3DSAMP_MAGFILTER:
        if (value != D3DTEXF_POINT && value != D3DTEXF_LINEAR)
            return D3DERR_INVALIDCALL;
        (type == D3DSAMP_MINFILTER ? minFilter_ : magFilter_) = value;
        return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
}

HRESULT Direct3DDevice9::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    switch (state) {
    // Keeps no state because nothing reads it.
    case D3DRS_AMBIENT:  // no lighting: kept for its shape only
    case D3DRS_DITHERENABLE:  // 8 bits per channel: nothing to dither
        return D3D_OK;
    case D3DRS_CULLMODE:
        return value == D3DCULL_NONE ? D3D_OK : D3DERR_INVALIDCALL;
    case D3DRS_ZENABLE:
    case D3DRS_LIGHTING:
    case D3DRS_STENCILENABLE:
        return value == 0 ? D3D_OK : D3DERR_INVALIDCALL;
    case D3DRS_ALPHABLENDENABLE:
        // DrawQuad blends only the SRCALPHA with INVSRCALPHA pair.
        alphaBlend_ = value != 0;
        return D3D_OK;
    case D3DRS_ALPHATESTENABLE:
        alphaTest_ = value != 0;
        return D3D_OK;
    case D3DRS_SRCBLEND:
        if (value != D3DBLEND_SRCALPHA && value != D3DBLEND_ONE)
            return D3DERR_INVALIDCALL;
        srcBlend_ = value;
        return D3D_OK;
    case D3DRS_DESTBLEND:
        if (value != D3DBLEND_INVSRCALPHA && value != D3DBLEND_ZERO)
            return D3DERR_INVALIDCALL;
        destBlend_ = value;
        return D3D_OK;
    case D3DRS_ALPHAREF:
        // The value is compared with an 8-bit alpha, so anything above 255 is refused.
        if (value > 0xFF)
            return D3DERR_INVALIDCALL;
        alphaRef_ = value;
        return D3D_OK;
    case D3DRS_ALPHAFUNC:
        if (value != D3DCMP_GREATER && value != D3DCMP_ALWAYS)
            return D3DERR_INVALIDCALL;
        alphaFunc_ = value;
        return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
}

HRESULT Direct3DDevice9::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (stage != 0)
        return D3DERR_INVALIDCALL;
    switch (type) {
    case D3DTSS_COLOROP:
        if (value != D3DTOP_MODULATE && value != D3DTOP_SELECTARG1)
            return D3DERR_INVALIDCALL;
        colourOp_ = value;
        return D3D_OK;
    case D3DTSS_COLORARG1:
        return value == D3DTA_TEXTURE ? D3D_OK : D3DERR_INVALIDCALL;
    case D3DTSS_COLORARG2:
        return value == D3DTA_DIFFUSE ? D3D_OK : D3DERR_INVALIDCALL;
    case D3DTSS_ALPHAOP:  // the alpha is the diffuse colour's
        return value == D3DTOP_DISABLE ? D3D_OK : D3DERR_INVALIDCALL;
    }
    return D3DERR_INVALIDCALL;
}

HRESULT Direct3DDevice9::SetTexture(DWORD stage, Direct3DTexture9* texture)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (stage != 0 || (texture && texture->level()->device() != this))
        return D3DERR_INVALIDCALL;
    // The texture is not AddRef'd, so the caller must keep it alive while it is set.
    texture_ = texture;
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetStreamSource(UINT stream, Direct3DVertexBuffer9* buffer, UINT offset, UINT stride)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A null buffer unbinds the stream with any stride.
    if (stream != 0 || (buffer && stride != kVertexStride))
        return D3DERR_INVALIDCALL;
    stream_ = buffer;
    streamOffset_ = offset;
    stride_ = stride;
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetVertexShader(void* shader)
{
    // No lock is taken because no state is touched.
    return shader ? D3DERR_INVALIDCALL : D3D_OK;  // the fixed function only
}

HRESULT Direct3DDevice9::SetFVF(DWORD fvf)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (fvf != kFvf)
        return D3DERR_INVALIDCALL;
    fvf_ = fvf;
    return D3D_OK;
}

HRESULT Direct3DDevice9::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A two-triangle fan is four vertices, one quad. Example: offset 0 and start 0 need a buffer
    // of at least 4 * 28 = 112 bytes.
    if (!inScene_ || type != D3DPT_TRIANGLEFAN || count != 2 || !stream_ || stream_->locked() || fvf_ != kFvf ||
        std::size_t(streamOffset_) + (std::size_t(start) + kQuadVertices) * kVertexStride > stream_->length())
        return D3DERR_INVALIDCALL;
    Vertex v[kQuadVertices];
    // The vertices are copied out so the checks and the drawing read the same values.
    std::memcpy(v, stream_->bytes() + streamOffset_ + std::size_t(start) * kVertexStride, sizeof v);
    static_assert(sizeof(Vertex) == kVertexStride, "vertex layout");
    // Only a screen-aligned rectangle with its texture laid along its axes
    // and one colour is drawn.
    const bool rectangle = v[0].y == v[1].y && v[1].x == v[2].x && v[2].y == v[3].y && v[3].x == v[0].x &&
                           v[0].x != v[1].x && v[0].y != v[3].y && v[0].u == v[3].u && v[1].u == v[2].u &&
                           v[0].v == v[1].v && v[2].v == v[3].v && v[0].diffuse == v[1].diffuse &&
                           v[1].diffuse == v[2].diffuse && v[2].diffuse == v[3].diffuse;
    if (!rectangle)
        return D3DERR_INVALIDCALL;
    drawQuad(v);
    return D3D_OK;
}

void Direct3DDevice9::drawQuad(const Vertex* v)
{
    // Back-buffer rows are exactly width * 4 bytes, with no padding.
    const int width = int(parameters_.BackBufferWidth), height = int(parameters_.BackBufferHeight);
    int x0, x1, y0, y1;
    covered(v[0].x, v[1].x, width, x0, x1);
    covered(v[0].y, v[3].y, height, y0, y1);
    if (x0 >= x1 || y0 >= y1)
        return;
    const D3DCOLOR diffuse = v[0].diffuse;
    const int da = int(diffuse >> 24), dr = int(diffuse >> 16 & 0xFF), dg = int(diffuse >> 8 & 0xFF),
              db = int(diffuse & 0xFF);
    // Example: an alpha of 0x80 with a reference of 0x80 is not greater, so nothing is drawn;
    // ALPHAFUNC ALWAYS never skips.
    if (alphaTest_ && alphaFunc_ == D3DCMP_GREATER && !(DWORD(da) > alphaRef_))
        return;  // one alpha for the whole quad: all of it fails the test
    // Any other blend pair writes the texel without blending.
    const bool blend = alphaBlend_ && srcBlend_ == D3DBLEND_SRCALPHA && destBlend_ == D3DBLEND_INVSRCALPHA;
    const bool modulate = colourOp_ == D3DTOP_MODULATE;

    Direct3DSurface9* level = texture_ ? texture_->level() : nullptr;
    // Without a texture the size is 1 and rows read kWhite below, so modulation gives the diffuse
    // colour itself.
    const int tw = level ? level->width() : 1, th = level ? level->height() : 1;
    // The magnification filter applies when the covered span is at least the texture's size: 64
    // texels over 128 pixels uses magFilter_, and over 32 pixels uses minFilter_.
    texelSteps(x0, x1, v[0].x, v[1].x, v[0].u, v[1].u, tw,
               (x1 - x0 >= tw ? magFilter_ : minFilter_) == D3DTEXF_LINEAR, columns_);
    texelSteps(y0, y1, v[0].y, v[3].y, v[0].v, v[3].v, th,
               (y1 - y0 >= th ? magFilter_ : minFilter_) == D3DTEXF_LINEAR, rows_);
    // With alpha 255, (t * 255 + 127) / 255 returns t, so this path writes the same bytes the
    // general loop would.
    if (level && diffuse == 0xFFFFFFFF) {
        // Opaque white: modulating and blending leave the filtered texel as it is.
        for (int y = y0; y < y1; ++y) {
            const int* row = &rows_[std::size_t(y - y0) * 3];
            const std::uint8_t* r0 = level->bits() + std::size_t(row[0]) * level->pitch();
            const std::uint8_t* r1 = level->bits() + std::size_t(row[1]) * level->pitch();
            const int wy = row[2];
            std::uint8_t* out = back_.data() + (std::size_t(y) * width + x0) * 4;
            const int* column = columns_.data();
            for (int x = x0; x < x1; ++x, out += 4, column += 3) {
                const int c0 = column[0] * 4, c1 = column[1] * 4, wx = column[2];
                const std::uint32_t top = lerpPixel(pixelAt(r0 + c0), pixelAt(r0 + c1), wx);
                const std::uint32_t bottom = lerpPixel(pixelAt(r1 + c0), pixelAt(r1 + c1), wx);
                // The X byte is set to 0xFF, as out[3] is in the general loop.
                const std::uint32_t pixel = lerpPixel(top, bottom, wy) | kOpaqueAlpha;
                std::memcpy(out, &pixel, sizeof pixel);
            }
        }
        return;
    }
    static const std::uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (int y = y0; y < y1; ++y) {
        const int* row = &rows_[std::size_t(y - y0) * 3];
        // With no texture, c0 and c1 are 0, so every read stays inside kWhite's four bytes.
        const std::uint8_t* r0 = level ? level->bits() + std::size_t(row[0]) * level->pitch() : kWhite;
        const std::uint8_t* r1 = level ? level->bits() + std::size_t(row[1]) * level->pitch() : kWhite;
        std::uint8_t* out = back_.data() + (std::size_t(y) * width + x0) * 4;
        for (int x = x0; x < x1; ++x, out += 4) {
            const int* column = &columns_[std::size_t(x - x0) * 3];
            const int c0 = level ? column[0] * 4 : 0, c1 = level ? column[1] * 4 : 0;
            int texel[3];
            for (int k = 0; k < 3; ++k)
                texel[k] = lerp(lerp(r0[c0 + k], r0[c1 + k], column[2]), lerp(r1[c0 + k], r1[c1 + k], column[2]), row[2]);
            if (modulate) {
                // Byte 0 is blue, so it takes db. For example, 200 with db = 128 gives (25600 +
                // 127) / 255 = 100.
                texel[0] = (texel[0] * db + 127) / 255;
                texel[1] = (texel[1] * dg + 127) / 255;
                texel[2] = (texel[2] * dr + 127) / 255;
            }
            for (int k = 0; k < 3; ++k)
                out[k] = std::uint8_t(blend ? (texel[k] * da + out[k] * (255 - da) + 127) / 255 : texel[k]);
            out[3] = 0xFF;
        }
    }
}

HRESULT Direct3DDevice9::Present(const RECT* source, const RECT* target, HWND window, const void* dirty)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only the whole back buffer can be presented, to the window configure chose.
    if (source || target || window || dirty || inScene_)
        return D3DERR_INVALIDCALL;
    if (state_ != State::Ready)
        return D3DERR_DEVICELOST;
    const unsigned long shown = parameters_.Windowed ? parameters_.hDeviceWindow : fullScreenWindow_;
    if (!presenter_->present(shown, back_.data(), int(parameters_.BackBufferWidth),
                             int(parameters_.BackBufferHeight))) {
        // A failed presentation marks the device lost until Reset configures it again.
        state_ = State::Lost;
        return D3DERR_DEVICELOST;
    }
    return D3D_OK;
}

}  // namespace D3D9
