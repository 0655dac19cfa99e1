// Pictures per second through the Direct3D back-end's DisplayImage at 1080p
// under the run's Xvfb, against the SDL back-end drawing the same picture into
// a window of the same size in the same run, the heap allocations per picture
// after warm-up, and where a picture's time goes in the layer: the copy into
// the YUV surface, the conversion and scaling (StretchRect), the quad and the
// present.
#include <algorithm>
#include <chrono>
#include <string>
#include <cstring>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "AllocationCounter.h"
#include "BenchPicture.h"
#include "BenchScreen.h"
#include "Direct3D9.h"
#include "Direct3DDevice9.h"
#include "Direct3DSurface9.h"
#include "Direct3DTexture9.h"
#include "Direct3DVertexBuffer9.h"
#include "VideoD3D.h"
#include "SdlPeer.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPeerWarmUp = 10;    // SDL pictures before its timing: scaler and texture made
constexpr int kPeerPictures = 60;  // SDL pictures timed after the Direct3D ones

// Every benchmark picture is full 1080p; the windows below are half that size in each direction,
// so the back-end scales each picture down.
boost::shared_ptr<ZOR::CAVFrame> picture(AVPixelFormat format)
{
    return BenchPicture::make(kWidth, kHeight, format);
}

// Elapsed seconds on the monotonic clock, as a double.
double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void D3DDisplayImage1080p(benchmark::State& state)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(state.range(0));
    state.SetLabel(av_get_pix_fmt_name(format));
    BenchScreen* screen = BenchScreen::get();
    if (!screen) {
        state.SkipWithError(BenchScreen::error());
        return;
    }
    const unsigned long window = screen->makeWindow(kWidth / 2, kHeight / 2);
    boost::shared_ptr<ZOR_Player::VideoD3D> video(new ZOR_Player::VideoD3D());
    AVCodecContext* context = BenchPicture::context(kWidth, kHeight, format);
    const ZOR_Player::tagRECT area = BenchPicture::area(kWidth / 2, kHeight / 2);
    // ConfigAPI gets the full picture size through context and the 960x540 window area; the early
    // return must free the context itself.
    if (video->InitAPI(window) < 0 || video->ConfigAPI(area, context, nullptr) < 0) {
        state.SkipWithError("InitAPI or ConfigAPI failed");
        avcodec_free_context(&context);
        return;
    }
    auto p = picture(format);
    // warm starts at 0 and keeps the lowest result of the ten warm-up calls, so any negative error
    // code survives to the check. The calls also let the back-end make its surfaces before timing
    // starts.
    int warm = 0;
    for (int i = 0; i < 10; ++i)  // warm-up
        warm = std::min(warm, video->DisplayImage(p));
    if (warm < 0) {
        state.SkipWithError(("DisplayImage failed: " + std::to_string(warm)).c_str());
        avcodec_free_context(&context);
        return;
    }

    std::uint64_t allocations = 0;
    std::int64_t pictures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Only allocations inside DisplayImage are counted, not the benchmark loop's own.
        AllocationCounter::start();
        int r = video->DisplayImage(p);
        allocations += AllocationCounter::stop();
        benchmark::DoNotOptimize(r);
        ++pictures;
    }
    const double perPicture = since(start) / static_cast<double>(pictures);
    // Checked now, while the window still holds the last picture; the skip comes only after
    // cleanup.
    const bool shown = screen->showsPicture(window);

    // The layer's calls one by one, as a render makes them.
    D3D9::Direct3DDevice9* device = video->device();
    D3D9::Direct3DSurface9* yuv = nullptr;
    D3D9::Direct3DTexture9* texture = nullptr;
    // 4:2:2 goes to a packed YUY2 surface, anything else (4:2:0 here) to planar YV12.
    const D3DFORMAT surfaceFormat = format == AV_PIX_FMT_YUV422P ? D3DFMT_YUY2 : D3DFMT_YV12;
    double copy = 0, stretch = 0, quad = 0, present = 0;
    // The surface takes the whole 1920x1080 picture and the texture is a 960x540 render target, so
    // StretchRect does both the conversion and the halving.
    device->CreateOffscreenPlainSurface(kWidth, kHeight, surfaceFormat, D3DPOOL_DEFAULT, &yuv, nullptr);
    device->CreateTexture(kWidth / 2, kHeight / 2, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                          &texture, nullptr);
    D3D9::Direct3DVertexBuffer9* buffer = nullptr;
    // 112 bytes is four vertices of 28 bytes each: four floats of position, one colour and two
    // texture coordinates, matching Vertex and the FVF.
    device->CreateVertexBuffer(112, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,
                               D3DPOOL_DEFAULT, &buffer, nullptr);
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR diffuse;
        float u, v;
    };
    const float w = kWidth / 2, h = kHeight / 2;
    // Pretransformed corners (rhw 1) in window pixels, with u and v from 0 to 1 so the quad shows
    // the whole texture; as a triangle fan, the four make the two triangles drawn below.
    const Vertex vertices[4] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {w, 0, 0, 1, 0xFFFFFFFF, 1, 0},
                                {w, h, 0, 1, 0xFFFFFFFF, 1, 1}, {0, h, 0, 1, 0xFFFFFFFF, 0, 1}};
    void* data = nullptr;
    // Filled once, since the quad does not change between steps.
    buffer->Lock(0, 0, &data, D3DLOCK_DISCARD);
    std::memcpy(data, vertices, sizeof vertices);
    buffer->Unlock();
    constexpr int kSteps = 30;
    for (int i = 0; i < kSteps; ++i) {
        auto t = std::chrono::steady_clock::now();
        D3DLOCKED_RECT locked;
        yuv->LockRect(&locked, nullptr, D3DLOCK_DISCARD);
        const std::uint8_t* src = p->picture()->data[0];
        const int rowBytes = surfaceFormat == D3DFMT_YUY2 ? kWidth * 2 : kWidth;
        // Copies row by row, because the locked surface's Pitch may be wider than a row; source
        // rows lie kWidth bytes apart in data[0].
        for (int row = 0; row < kHeight; ++row)
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + row * locked.Pitch, src + row * kWidth, rowBytes);
        yuv->UnlockRect();
        copy += since(t);
        t = std::chrono::steady_clock::now();
        D3D9::Direct3DSurface9* level = nullptr;
        // GetSurfaceLevel adds a reference, released right after the stretch in each step.
        texture->GetSurfaceLevel(0, &level);
        device->StretchRect(yuv, nullptr, level, nullptr, D3DTEXF_NONE);
        level->Release();
        stretch += since(t);
        t = std::chrono::steady_clock::now();
        device->BeginScene();
        device->SetTexture(0, texture);
        device->SetStreamSource(0, buffer, 0, sizeof(Vertex));
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
        device->EndScene();
        quad += since(t);
        t = std::chrono::steady_clock::now();
        device->Present(nullptr, nullptr, 0, nullptr);
        present += since(t);
    }
    // Unbinds the texture and vertex buffer from the device before releasing them, then closes the
    // back-end.
    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    buffer->Release();
    texture->Release();
    yuv->Release();
    video->CloseAPI();

    screen->destroyWindow(window);
    // The SDL peer draws only after the Direct3D window and back-end are gone, into a fresh window
    // of the same size, so the two never draw at the same time.
    const unsigned long peerWindow = screen->makeWindow(kWidth / 2, kHeight / 2);
    avcodec_free_context(&context);
    const double sdl = SdlPeer::secondsPerPicture(peerWindow, kWidth, kHeight, format, p, kPeerWarmUp, kPeerPictures);
    screen->destroyWindow(peerWindow);
    if (!shown)
        state.SkipWithError("no picture reached the window");

    state.counters["pictures_per_s"] = 1.0 / perPicture;
    // A zero or negative SDL figure leaves its counters at 0 instead of dividing by it.
    // speed_vs_sdl above 1 means Direct3D was faster: SDL at 20 ms and Direct3D at 10 ms per
    // picture give 2.
    state.counters["sdl_pictures_per_s"] = sdl > 0 ? 1.0 / sdl : 0;
    state.counters["speed_vs_sdl"] = sdl > 0 ? sdl / perPicture : 0;
    state.counters["allocs_per_picture"] = static_cast<double>(allocations) / static_cast<double>(pictures);
    // Mean milliseconds per step over the kSteps manual renders.
    state.counters["copy_ms"] = 1000 * copy / kSteps;
    state.counters["stretch_ms"] = 1000 * stretch / kSteps;
    state.counters["quad_ms"] = 1000 * quad / kSteps;
    state.counters["present_ms"] = 1000 * present / kSteps;
}

}  // namespace

// Each Arg is an AVPixelFormat value, read back through state.range(0).
BENCHMARK(D3DDisplayImage1080p)
    ->Arg(AV_PIX_FMT_YUV420P)
    ->Arg(AV_PIX_FMT_YUV422P)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
