// The Direct3D-shaped layer on a private X server: what it draws, read back
// from the window, and what it refuses.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern "C" {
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
#include "XvfbServer.h"

using namespace D3D9;

namespace {

// Starts one Xvfb server for the whole process on first call and points DISPLAY at it, so
// XOpenDisplay(nullptr) in SetUp and Direct3DCreate9 reach that server. The lambda runs once as a
// function-local static initialiser, which C++ makes thread-safe; if start fails DISPLAY is left
// as it was and SetUp's check on display() reports error().
XvfbServer* server()
{
    static XvfbServer* s = [] {
        auto* made = new XvfbServer;
        if (made->start())
            setenv("DISPLAY", made->display().c_str(), 1);
        return made;
    }();
    return s;
}

// Laid out in the order of D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1: screen position with rhw,
// a packed ARGB colour, one pair of texture coordinates. drawQuad copies these bytes as they are
// and uses sizeof(Vertex) as the stride, so fields must not be added or reordered.
struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};

// Signed ints so that a failed read can return -1 in each channel and differences in near can go
// negative.
struct Pixel {
    int r, g, b;
};

// Per-channel absolute difference; {250, 3, 0} is near {255, 0, 0} with tolerance 6 but not with
// tolerance 4.
bool near(Pixel a, Pixel b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// BT.601 video-range YUV of pure colours and what they are in RGB.
struct Colour {
    // Y, U and V are the bytes halves writes into the source surface; rgb is what the conversion
    // should give, compared within near's tolerance.
    int y, u, v;
    Pixel rgb;
};
const Colour kRed{81, 90, 240, {255, 0, 0}};
const Colour kGreen{145, 54, 34, {0, 255, 0}};
const Colour kBlue{41, 240, 110, {0, 0, 255}};
const Colour kWhite{235, 128, 128, {255, 255, 255}};

// Each test gets its own kWidth × kHeight window on the shared server and a windowed device bound
// to it; mode_ holds the adapter's display mode and parameters_ the presentation parameters the
// device was made with.
class D3DLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(server()->display().empty()) << server()->error();
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, 0, 0, 0);
        XMapWindow(display_, window_);
        XSync(display_, False);
        // mode_ must be read before windowed() is called, since the back buffer format is copied
        // from mode_.Format.
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode_), D3D_OK);
        parameters_ = windowed(kWidth, kHeight);
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &parameters_,
                                     &device_),
                  D3D_OK);
    }

    // Released and destroyed in reverse order of creation; each step is guarded so a SetUp that
    // stopped early leaves nothing half torn down.
    void TearDown() override
    {
        if (device_)
            device_->Release();
        if (d3d_)
            d3d_->Release();
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }

    // A valid windowed setup: one back buffer of the screen's format, copy swap, video flag.
    // PresentationParametersAreChecked changes one field of it at a time to see each change
    // refused.
    D3DPRESENT_PARAMETERS windowed(UINT width, UINT height)
    {
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = width;
        p.BackBufferHeight = height;
        p.BackBufferFormat = mode_.Format;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_COPY;
        p.hDeviceWindow = window_;
        p.Windowed = 1;
        p.Flags = D3DPRESENTFLAG_VIDEO;
        return p;
    }

    // A YV12 or YUY2 surface whose left half is one colour and right half another.
    Direct3DSurface9* halves(D3DFORMAT format, int width, int height, Colour left, Colour right)
    {
        Direct3DSurface9* surface = nullptr;
        EXPECT_EQ(device_->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_DEFAULT, &surface, nullptr), D3D_OK);
        D3DLOCKED_RECT locked;
        EXPECT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
        // For YUY2 a row holds two bytes per pixel, so 64 pixels need 128 bytes and the pitch must
        // be larger than that.
        EXPECT_GT(locked.Pitch, width * (format == D3DFMT_YUY2 ? 2 : 1));  // a real pitch
        auto* bits = static_cast<std::uint8_t*>(locked.pBits);
        // Columns below width / 2 take the left colour; for width 321, width / 2 is 160, so column
        // 160 is already right.
        auto side = [&](int x) { return x < width / 2 ? left : right; };
        if (format == D3DFMT_YV12) {
            // YV12 as filled here: the Y plane of height rows at Pitch, then the V plane, then the
            // U plane, each (width + 1) / 2 by (height + 1) / 2 at half the pitch; 321 × 241 gives
            // chroma planes of 161 × 121.
            const int cw = (width + 1) / 2, ch = (height + 1) / 2, cp = locked.Pitch / 2;
            std::uint8_t* v = bits + locked.Pitch * height;
            std::uint8_t* u = v + cp * ch;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    bits[y * locked.Pitch + x] = std::uint8_t(side(x).y);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    // Each chroma sample takes the colour of the luma column 2x it sits over, so
                    // the chroma edge lines up with the luma edge.
                    u[y * cp + x] = std::uint8_t(side(2 * x).u);
                    v[y * cp + x] = std::uint8_t(side(2 * x).v);
                }
        } else {
            // Each four-byte group is Y0 U Y1 V and covers pixels x and x + 1, both coloured by
            // side(x); x + 1 < width + 1 is the same test as x < width.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x + 1 < width + 1; x += 2) {
                    std::uint8_t* p = bits + y * locked.Pitch + x * 2;
                    p[0] = std::uint8_t(side(x).y);
                    p[1] = std::uint8_t(side(x).u);
                    p[2] = std::uint8_t(side(x).y);
                    p[3] = std::uint8_t(side(x).v);
                }
        }
        EXPECT_EQ(surface->UnlockRect(), D3D_OK);
        return surface;
    }

    // A single-level render target of the screen's format; tests take its level 0 surface as
    // StretchRect's destination or bind it as the drawn texture.
    Direct3DTexture9* target(int width, int height)
    {
        Direct3DTexture9* texture = nullptr;
        EXPECT_EQ(device_->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, mode_.Format, D3DPOOL_DEFAULT,
                                         &texture, nullptr),
                  D3D_OK);
        return texture;
    }

    // Reads a pixel of the layer's own surface memory, which holds X8R8G8B8 as bytes B, G, R, X,
    // hence r from p[2].
    static Pixel at(Direct3DSurface9* surface, int x, int y)
    {
        const std::uint8_t* p = surface->bits() + y * surface->pitch() + x * 4;
        return {p[2], p[1], p[0]};
    }

    // Reads one pixel back from the server and splits it as red in bits 16–23, green 8–15 and blue
    // 0–7; a failed read gives -1 in every channel, which near never accepts for a real colour.
    Pixel windowPixel(unsigned long window, int x, int y)
    {
        XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return {-1, -1, -1};
        const unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF)};
    }

    // Writes the four vertices and draws them with the stage states the
    // back-end sets.
    HRESULT drawQuad(Direct3DTexture9* texture, const Vertex (&quad)[4], DWORD filter)
    {
        // A fresh dynamic buffer per call holds exactly the four vertices drawn as a two-triangle
        // fan.
        Direct3DVertexBuffer9* buffer = nullptr;
        EXPECT_EQ(device_->CreateVertexBuffer(sizeof quad, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                              D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, D3DPOOL_DEFAULT, &buffer,
                                              nullptr),
                  D3D_OK);
        void* data = nullptr;
        EXPECT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
        std::memcpy(data, quad, sizeof quad);
        EXPECT_EQ(buffer->Unlock(), D3D_OK);
        // Minification and magnification take the same filter so the case's filter applies
        // whichever way the texture is scaled.
        EXPECT_EQ(device_->SetSamplerState(0, D3DSAMP_MINFILTER, filter), D3D_OK);
        EXPECT_EQ(device_->SetSamplerState(0, D3DSAMP_MAGFILTER, filter), D3D_OK);
        EXPECT_EQ(device_->BeginScene(), D3D_OK);
        EXPECT_EQ(device_->SetTexture(0, texture), D3D_OK);
        EXPECT_EQ(device_->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
        EXPECT_EQ(device_->SetVertexShader(nullptr), D3D_OK);
        EXPECT_EQ(device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
        // The draw's result is returned rather than checked, because some tests expect a refusal;
        // EndScene and unbinding the stream still run so the next draw starts from a closed scene.
        const HRESULT drawn = device_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
        EXPECT_EQ(device_->EndScene(), D3D_OK);
        // The stream is unbound before the buffer is released, so the device keeps no binding to
        // it.
        EXPECT_EQ(device_->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
        buffer->Release();
        return drawn;
    }

    // Corners run top-left, top-right, bottom-right, bottom-left with texture coordinates 0 to 1;
    // offset moves all four, so with w = 160 and offset -0.5 the quad spans x from -0.5 to 159.5.
    static void fullQuad(Vertex (&quad)[4], float w, float h, float offset, D3DCOLOR colour = 0xFFFFFFFF)
    {
        quad[0] = {offset, offset, 0, 1, colour, 0, 0};
        quad[1] = {w + offset, offset, 0, 1, colour, 1, 0};
        quad[2] = {w + offset, h + offset, 0, 1, colour, 1, 1};
        quad[3] = {offset, h + offset, 0, 1, colour, 0, 1};
    }

    static constexpr int kWidth = 160, kHeight = 120;
    Display* display_ = nullptr;
    Window window_ = 0;
    Direct3D9* d3d_ = nullptr;
    Direct3DDevice9* device_ = nullptr;
    D3DDISPLAYMODE mode_{};
    D3DPRESENT_PARAMETERS parameters_{};
};

// Out-of-class definitions, which C++ before 17 requires if these static members are odr-used, for
// example when bound to a reference.
constexpr int D3DLayerTest::kWidth;
constexpr int D3DLayerTest::kHeight;

TEST_F(D3DLayerTest, ModeIsTheScreens)
{
    // The layer reports the server's screen as the adapter's mode, and a device creator asked for
    // an older SDK version gives nothing.
    EXPECT_EQ(mode_.Width, 1280u);
    EXPECT_EQ(mode_.Height, 1024u);
    EXPECT_EQ(mode_.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION - 1), nullptr);
}

// Source format and size and the StretchRect filter of one parameterised case.
struct StretchCase {
    D3DFORMAT format;
    int width, height;
    D3DTEXTUREFILTERTYPE filter;
};

class D3DStretchTest : public D3DLayerTest, public ::testing::WithParamInterface<StretchCase> {};

// The colours come out right (chroma planes in YV12's order, YUY2's byte
// order) and the pixels are what libswscale makes of the same planes.
TEST_P(D3DStretchTest, ConvertsAndScalesAsLibswscale)
{
    const StretchCase c = GetParam();
    Direct3DSurface9* source = halves(c.format, c.width, c.height, kRed, kBlue);
    Direct3DTexture9* texture = target(kWidth, kHeight);
    Direct3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    ASSERT_EQ(device_->StretchRect(source, nullptr, level, nullptr, c.filter), D3D_OK);
    // Sampled two columns in from each edge, where no filter mixes in the other half's colour.
    EXPECT_TRUE(near(at(level, 2, kHeight / 2), kRed.rgb, 6));
    EXPECT_TRUE(near(at(level, kWidth - 3, kHeight / 2), kBlue.rgb, 6));

    const bool yv12 = c.format == D3DFMT_YV12;
    // A reference scaler from the same source size to kWidth × kHeight BGR0, which matches
    // X8R8G8B8's byte order in memory; D3DTEXF_NONE and D3DTEXF_POINT both map to point sampling.
    SwsContext* reference = sws_getContext(c.width, c.height, yv12 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUYV422, kWidth,
                                           kHeight, AV_PIX_FMT_BGR0,
                                           c.filter == D3DTEXF_LINEAR ? SWS_BILINEAR : SWS_POINT, nullptr, nullptr,
                                           nullptr);
    const int pitch = source->pitch();
    // The plane pointers follow the layout halves wrote, V right after Y and U after V, while
    // libswscale takes planes in Y, U, V order, so in lists u before v; YUY2 uses plane 0 only.
    const std::uint8_t* v = source->bits() + pitch * c.height;
    const std::uint8_t* u = v + (pitch / 2) * ((c.height + 1) / 2);
    const std::uint8_t* in[4] = {source->bits(), yv12 ? u : nullptr, yv12 ? v : nullptr, nullptr};
    const int inPitch[4] = {pitch, yv12 ? pitch / 2 : 0, yv12 ? pitch / 2 : 0, 0};
    std::vector<std::uint8_t> want(kWidth * kHeight * 4);
    std::uint8_t* out[4] = {want.data(), nullptr, nullptr, nullptr};
    const int outPitch[4] = {kWidth * 4, 0, 0, 0};
    sws_scale(reference, in, inPitch, 0, c.height, out, outPitch);
    sws_freeContext(reference);
    // Byte-exact comparison of B, G and R for every pixel, ignoring the fourth byte; ASSERT stops
    // at the first mismatch and prints its coordinates.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(level->bits()[y * level->pitch() + x * 4 + k], want[(y * kWidth + x) * 4 + k])
                    << x << "," << y;
    level->Release();
    texture->Release();
    source->Release();
}

// Even and odd sizes, enlarged and reduced: 64 × 48 is scaled up to 160 × 120, while 321 × 241 and
// 320 × 240 are scaled down, the odd size exercising the rounded-up chroma planes.
INSTANTIATE_TEST_SUITE_P(Formats, D3DStretchTest,
                         ::testing::Values(StretchCase{D3DFMT_YV12, 64, 48, D3DTEXF_NONE},
                                           StretchCase{D3DFMT_YV12, 321, 241, D3DTEXF_LINEAR},
                                           StretchCase{D3DFMT_YUY2, 64, 48, D3DTEXF_POINT},
                                           StretchCase{D3DFMT_YUY2, 320, 240, D3DTEXF_LINEAR}));

TEST_F(D3DLayerTest, SourceRectangleOutsideTheSurfaceIsRefused)
{
    Direct3DSurface9* source = halves(D3DFMT_YV12, 64, 48, kRed, kBlue);
    Direct3DTexture9* texture = target(kWidth, kHeight);
    Direct3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    // Rectangles are left, top, right, bottom: negative left, negative top, right past 64, bottom
    // past 48, zero width, and bottom above top.
    const RECT refused[] = {{-1, 0, 10, 10}, {0, -1, 10, 10}, {0, 0, 65, 48}, {0, 0, 64, 49},
                            {10, 10, 10, 20}, {10, 20, 20, 10}};
    for (const RECT& r : refused)
        EXPECT_EQ(device_->StretchRect(source, &r, level, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL)
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    // The right half alone fills the target with its colour.
    const RECT right{32, 0, 64, 48};
    // The right half is all blue, so stretching it over the whole target makes even pixel 0,0
    // blue.
    EXPECT_EQ(device_->StretchRect(source, &right, level, nullptr, D3DTEXF_NONE), D3D_OK);
    EXPECT_TRUE(near(at(level, 0, 0), kBlue.rgb, 6));
    level->Release();
    texture->Release();
    source->Release();
}

// The level surface keeps its texture alive after the texture's own Release, so Reset is refused
// until the level is released too and the layer's count of live resources is zero.
TEST_F(D3DLayerTest, ResetIsRefusedWhileDefaultPoolResourcesLive)
{
    Direct3DTexture9* texture = target(kWidth, kHeight);
    Direct3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    texture->Release();  // the level still holds it
    D3DPRESENT_PARAMETERS p = windowed(kWidth, kHeight);
    EXPECT_EQ(device_->Reset(&p), D3DERR_INVALIDCALL);
    level->Release();
    EXPECT_EQ(device_->liveResources(), 0);
    EXPECT_EQ(device_->Reset(&p), D3D_OK);
}

TEST_F(D3DLayerTest, ClearsTheTargetOnly)
{
    // The device was made without a depth buffer, and a clear that asks for Z as well is refused
    // outright, not done in part.
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    // Memory order is B, G, R, X, so byte 1 of the back buffer is green's 0xFF.
    EXPECT_EQ(device_->backBuffer()[1], 0xFF);
}

// Direct3D 9 samples at pixel centres on integer coordinates: a quad on whole
// pixels over a texture of its size blends neighbouring texels with a linear
// filter; moved by half a pixel it copies them.
TEST_F(D3DLayerTest, PresentsTheQuadWithThePixelCentreRule)
{
    // Red on the left half and green on the right, converted unfiltered at the target's own size,
    // so texture columns 79 and 80 hold the two colours.
    Direct3DSurface9* source = halves(D3DFMT_YV12, kWidth, kHeight, kRed, kGreen);
    Direct3DTexture9* texture = target(kWidth, kHeight);
    Direct3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    ASSERT_EQ(device_->StretchRect(source, nullptr, level, nullptr, D3DTEXF_NONE), D3D_OK);
    level->Release();
    // The two texels either side of the boundary in row 10; the window pixel at column 80 is
    // checked against them.
    const Pixel left = at(texture->level(), kWidth / 2 - 1, 10), right = at(texture->level(), kWidth / 2, 10);

    struct Case {
        float offset;
        DWORD filter;
        bool blended;
    };
    // Linear at offset 0 puts pixel 80's sample on the texel boundary and gives their average,
    // e.g. red 255 and green 255 in channels of their own give about 127 each; at -0.5 linear
    // copies texel 80, and point at offset 0 also gives texel 80.
    for (const Case c : {Case{0.0f, D3DTEXF_LINEAR, true}, Case{-0.5f, D3DTEXF_LINEAR, false},
                         Case{0.0f, D3DTEXF_POINT, false}}) {
        // Cleared to black before each case, so a draw or present that changes nothing cannot pass
        // on the previous case's picture.
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
        Vertex quad[4];
        fullQuad(quad, kWidth, kHeight, c.offset);
        ASSERT_EQ(drawQuad(texture, quad, c.filter), D3D_OK);
        ASSERT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
        const Pixel shown = windowPixel(window_, kWidth / 2, 10);
        const Pixel half{(left.r + right.r) / 2, (left.g + right.g) / 2, (left.b + right.b) / 2};
        EXPECT_TRUE(near(shown, c.blended ? half : right, 2))
            << c.offset << " " << c.filter << ": " << shown.r << "," << shown.g << "," << shown.b;
        // The corners show the quad covers the whole window in every case.
        EXPECT_TRUE(near(windowPixel(window_, 2, 2), kRed.rgb, 6));
        EXPECT_TRUE(near(windowPixel(window_, kWidth - 3, kHeight - 3), kGreen.rgb, 6));
    }
    // A half-transparent diffuse colour blends over what is there.
    ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    Vertex quad[4];
    fullQuad(quad, kWidth, kHeight, -0.5f, 0x80FFFFFF);
    ASSERT_EQ(drawQuad(texture, quad, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    EXPECT_TRUE(near(windowPixel(window_, 2, 2), Pixel{128, 0, 0}, 6));
    texture->Release();
    source->Release();
}

TEST_F(D3DLayerTest, PresentStretchesToTheWindow)
{
    // Shown once at the window's first size, so that the resize comes
    // between two presents.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    // The back buffer stays 160 × 120 while the window doubles to 320 × 240; a blue pixel at the
    // window's far corner, with no tolerance, shows Present scales to the window's current size.
    XResizeWindow(display_, window_, kWidth * 2, kHeight * 2);
    XSync(display_, False);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    EXPECT_TRUE(near(windowPixel(window_, kWidth * 2 - 2, kHeight * 2 - 2), Pixel{0, 0, 255}, 0));
}

TEST_F(D3DLayerTest, NonRectangularQuadIsRefused)
{
    Direct3DTexture9* texture = target(kWidth, kHeight);
    struct Case {
        int vertex;
        float dx, dy, du;
        D3DCOLOR colour;
    };
    // Each case breaks one thing alone: vertex 2 moved right by 5, vertex 1 moved down by 3,
    // vertex 3 moved by half a pixel, vertex 2's u moved, or vertex 0 given a different colour.
    const Case cases[] = {{2, 5, 0, 0, 0xFFFFFFFF}, {1, 0, 3, 0, 0xFFFFFFFF}, {3, 0.5f, 0, 0, 0xFFFFFFFF},
                          {2, 0, 0, 0.25f, 0xFFFFFFFF}, {0, 0, 0, 0, 0xFF00FF00}};
    for (const Case& c : cases) {
        Vertex quad[4];
        fullQuad(quad, kWidth, kHeight, 0);
        quad[c.vertex].x += c.dx;
        quad[c.vertex].y += c.dy;
        quad[c.vertex].u += c.du;
        quad[c.vertex].diffuse = c.colour;
        // Each of these quads is refused, and the untouched quad after the loop is accepted.
        EXPECT_EQ(drawQuad(texture, quad, D3DTEXF_POINT), D3DERR_INVALIDCALL) << "vertex " << c.vertex;
    }
    Vertex quad[4];
    fullQuad(quad, kWidth, kHeight, 0);
    EXPECT_EQ(drawQuad(texture, quad, D3DTEXF_POINT), D3D_OK);
    texture->Release();
}

TEST_F(D3DLayerTest, StatesTheBackEndDoesNotSetAreRefused)
{
    // States and formats outside what the layer handles are refused rather than ignored, including
    // a render state given only by number and an A8R8G8B8 offscreen surface.
    EXPECT_EQ(device_->SetRenderState(D3DRS_ZENABLE, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(8), 3), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->SetFVF(D3DFVF_XYZRHW), D3DERR_INVALIDCALL);
    Direct3DSurface9* surface = nullptr;
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &surface, nullptr),
              D3DERR_INVALIDCALL);
    // No BeginScene came first, so EndScene is refused.
    EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_STREQ(DXGetErrorString(D3DERR_INVALIDCALL), "D3DERR_INVALIDCALL");
    EXPECT_STREQ(DXGetErrorDescription(D3DERR_DEVICENOTRESET), "The device has been lost but can be reset at this time");
}

TEST_F(D3DLayerTest, PresentationParametersAreChecked)
{
    struct Case {
        const char* what;
        void (*change)(D3DPRESENT_PARAMETERS&);
    };
    // Each case changes one field of a valid windowed setup; "full screen in another mode" keeps
    // the 160 × 120 back buffer, which is not the screen's mode.
    const Case cases[] = {
        {"depth buffer", [](D3DPRESENT_PARAMETERS& p) { p.EnableAutoDepthStencil = 1; }},
        {"two back buffers", [](D3DPRESENT_PARAMETERS& p) { p.BackBufferCount = 2; }},
        {"no window", [](D3DPRESENT_PARAMETERS& p) { p.hDeviceWindow = 0; }},
        {"other format", [](D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = D3DFMT_YUY2; }},
        {"refresh rate while windowed", [](D3DPRESENT_PARAMETERS& p) { p.FullScreen_RefreshRateInHz = 60; }},
        {"full screen in another mode", [](D3DPRESENT_PARAMETERS& p) { p.Windowed = 0; }},
    };
    for (const Case& c : cases) {
        D3DPRESENT_PARAMETERS p = windowed(kWidth, kHeight);
        c.change(p);
        Direct3DDevice9* other = nullptr;
        EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &other),
                  D3DERR_INVALIDCALL)
            << c.what;
    }
}

// Looks among the root's direct children for a viewable override-redirect window of the given
// size; windows whose attributes cannot be read are skipped, and the child list from XQueryTree is
// freed with XFree.
bool mappedScreenWindow(Display* display, int width, int height)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    bool found = false;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
            a.width == width && a.height == height)
            found = true;
    }
    if (children)
        XFree(children);
    return found;
}

TEST_F(D3DLayerTest, FullScreenCoversTheScreenAndLossesAreReported)
{
    // Full screen takes the screen's own size and the root window; Reset must map a covering
    // window of that size.
    D3DPRESENT_PARAMETERS full = windowed(mode_.Width, mode_.Height);
    full.Windowed = 0;
    full.hDeviceWindow = DefaultRootWindow(display_);
    ASSERT_EQ(device_->Reset(&full), D3D_OK);
    EXPECT_TRUE(mappedScreenWindow(display_, int(mode_.Width), int(mode_.Height)));
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 600, 500, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    // Only the low 24 bits hold the colour, so the pixel is masked before comparing with red.
    EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0xFF0000u);
    XDestroyImage(image);

    D3DPRESENT_PARAMETERS back = windowed(kWidth, kHeight);
    ASSERT_EQ(device_->Reset(&back), D3D_OK);
    EXPECT_FALSE(mappedScreenWindow(display_, int(mode_.Width), int(mode_.Height)));

    // A simulated loss can be reset: the device reports not reset, Present reports lost, and a
    // Reset brings it back to D3D_OK.
    device_->simulateLoss();
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), D3DERR_DEVICELOST);
    ASSERT_EQ(device_->Reset(&back), D3D_OK);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);

    // Destroying the device's window makes the loss permanent: Present, TestCooperativeLevel and
    // Reset all report lost.
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    // A new window so TearDown has a live window_ to destroy.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);  // for TearDown
    EXPECT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->Reset(&back), D3DERR_DEVICELOST);
}

TEST_F(D3DLayerTest, DirectInputSeesButtonAndEscapeThroughXTest)
{
    void* made = nullptr;
    // A version other than DIRECTINPUT_VERSION is refused.
    EXPECT_EQ(DirectInput8Create(nullptr, 0x700, IID_IDirectInput8W, &made, nullptr), DIERR_INVALIDPARAM);
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, &made, nullptr), DI_OK);
    auto* input = static_cast<DirectInput8*>(made);
    DirectInputDevice8 *mouse = nullptr, *keyboard = nullptr;
    ASSERT_EQ(input->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
    ASSERT_EQ(input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    // The devices keep their creator, so releasing it here leaves them usable.
    input->Release();  // the devices keep it

    const HWND desktop = DefaultRootWindow(display_);
    // Exclusive foreground use is unsupported; acquiring needs a data format first, and a mouse
    // refuses the keyboard's format.
    EXPECT_EQ(mouse->SetCooperativeLevel(desktop, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DIERR_UNSUPPORTED);
    EXPECT_EQ(mouse->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
    EXPECT_EQ(mouse->SetDataFormat(c_dfDIKeyboard), DIERR_INVALIDPARAM);
    DIMOUSESTATE mouseState{};
    BYTE keys[256] = {};
    EXPECT_EQ(mouse->GetDeviceState(sizeof mouseState, &mouseState), DIERR_NOTACQUIRED);
    for (DirectInputDevice8* device : {mouse, keyboard}) {
        ASSERT_EQ(device->SetCooperativeLevel(desktop, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
        ASSERT_EQ(device->SetDataFormat(device == mouse ? c_dfDIMouse : c_dfDIKeyboard), DI_OK);
        ASSERT_EQ(device->Acquire(), DI_OK);
    }
    ASSERT_EQ(mouse->GetDeviceState(sizeof mouseState, &mouseState), DI_OK);
    EXPECT_EQ(mouseState.rgbButtons[0], 0);

    const KeyCode escape = XKeysymToKeycode(display_, XK_Escape);
    // XTest makes the server generate a real button 1 press and an Escape press; XSync waits until
    // the server has taken them before the states are read.
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeKeyEvent(display_, escape, True, CurrentTime);
    XSync(display_, False);
    ASSERT_EQ(mouse->GetDeviceState(sizeof mouseState, &mouseState), DI_OK);
    ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
    EXPECT_EQ(mouseState.rgbButtons[0], DI_PRESSED);
    EXPECT_EQ(keys[DIK_ESCAPE], DI_PRESSED);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XTestFakeKeyEvent(display_, escape, False, CurrentTime);
    XSync(display_, False);
    ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
    EXPECT_EQ(keys[DIK_ESCAPE], 0);

    // Once unacquired, the keyboard refuses to report its state.
    EXPECT_EQ(keyboard->Unacquire(), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DIERR_NOTACQUIRED);
    mouse->Release();
    keyboard->Release();
}

// With DISPLAY unset, neither the Direct3D nor the DirectInput creator makes anything.
TEST(D3DLayerWithoutDisplay, NothingIsMade)
{
    const char* saved = std::getenv("DISPLAY");
    // Copied because unsetenv may invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
    void* made = nullptr;
    EXPECT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, &made, nullptr),
              DIERR_NOTINITIALIZED);
    // Restored because server() sets DISPLAY only on its first call, and later tests in the
    // process must still reach the shared server.
    if (saved)
        setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
