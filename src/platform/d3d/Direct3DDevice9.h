#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "KeptScaler.h"
#include "Unknown.h"

typedef struct _XDisplay Display;

namespace D3D9 {

class Direct3DSurface9;
class Direct3DTexture9;
class Direct3DVertexBuffer9;
class WindowPresenter;

// A Direct3D 9 device drawn in software into one back buffer and presented
// into an X window: the device window while windowed, a window of its own
// covering the screen (override-redirect, no mode change) otherwise. It does
// what the display back-end asks of a device and refuses every other call and
// state with D3DERR_INVALIDCALL. Made multithreaded: every call takes the
// device's lock.
class Direct3DDevice9 : public Unknown {
public:
    // Use Direct3D9::CreateDevice.
    Direct3DDevice9(Display* display, const D3DDISPLAYMODE& mode);

    HRESULT TestCooperativeLevel();
    HRESULT Reset(D3DPRESENT_PARAMETERS* parameters);
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        Direct3DSurface9** surface, HANDLE* shared);
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          Direct3DTexture9** texture, HANDLE* shared);
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, Direct3DVertexBuffer9** buffer,
                               HANDLE* shared);
    HRESULT StretchRect(Direct3DSurface9* source, const RECT* sourceRect, Direct3DSurface9* target,
                        const RECT* targetRect, D3DTEXTUREFILTERTYPE filter);
    HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil);
    HRESULT BeginScene();
    HRESULT EndScene();
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    HRESULT SetTexture(DWORD stage, Direct3DTexture9* texture);
    HRESULT SetStreamSource(UINT stream, Direct3DVertexBuffer9* buffer, UINT offset, UINT stride);
    HRESULT SetVertexShader(void* shader);
    HRESULT SetFVF(DWORD fvf);
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count);
    HRESULT Present(const RECT* source, const RECT* target, HWND window, const void* dirty);

    // Checks presentation parameters as CreateDevice and Reset do and fills
    // in what they leave to the device (a windowed back buffer of size 0
    // takes the window's). For Direct3D9 and Reset.
    HRESULT configure(D3DPRESENT_PARAMETERS* parameters);

    // Tests only: the device is lost as when another application took the
    // screen, and can be reset at once.
    void simulateLoss();
    // The default-pool resources alive (their constructors and destructors
    // count them).
    int liveResources() const { return live_; }
    void resourceMade() { ++live_; }
    void resourceGone() { --live_; }
    // The back buffer, X8R8G8B8 rows of width * 4 bytes; tests read it.
    const std::vector<std::uint8_t>& backBuffer() const { return back_; }
    // Whether presents go to the X shared-memory extension.
    bool sharedMemory() const;

protected:
    ~Direct3DDevice9() override;

private:
    enum class State { Ready, Lost, NotReset };
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR diffuse;
        float u, v;
    };
    static constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

    bool windowGone();
    void drawQuad(const Vertex* v);

    mutable std::recursive_mutex mutex_;
    Display* display_;  // the device's own connection
    D3DDISPLAYMODE mode_;
    D3DPRESENT_PARAMETERS parameters_{};
    State state_ = State::Ready;
    std::atomic<int> live_{0};
    std::vector<std::uint8_t> back_;
    std::unique_ptr<WindowPresenter> presenter_;
    unsigned long fullScreenWindow_ = 0;
    bool inScene_ = false;
    DWORD minFilter_ = D3DTEXF_POINT, magFilter_ = D3DTEXF_POINT;
    bool alphaTest_ = false, alphaBlend_ = false;
    DWORD alphaRef_ = 0, alphaFunc_ = D3DCMP_ALWAYS, srcBlend_ = D3DBLEND_ONE, destBlend_ = 1;
    DWORD colourOp_ = D3DTOP_MODULATE;
    Direct3DTexture9* texture_ = nullptr;      // not counted, as Direct3D 9 counts it
    Direct3DVertexBuffer9* stream_ = nullptr;  // likewise
    UINT streamOffset_ = 0, stride_ = 0;
    DWORD fvf_ = 0;
    Platform::KeptScaler stretch_;   // kept from one StretchRect to the next
    std::vector<int> columns_;       // texel column pairs and weights of the last quad
    std::vector<int> rows_;
};

}  // namespace D3D9
