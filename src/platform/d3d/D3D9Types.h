/*
 * Declares, in the global namespace, the integer types, result codes, enumerations, flag bits and
 * plain records that the Direct3D 9 and DirectInput 8 code here is written against. Result codes
 * are signed 32-bit values made from unsigned bit patterns, so FAILED and SUCCEEDED test the sign
 * alone. Enumerations are fixed to DWORD so each value keeps its 32 bits. Direct3D9.cpp checks its
 * arguments against these constants and fills the capability and display-mode records.
 */
#pragma once
// The values and records of Direct3D 9 and DirectInput 8 that the Direct3D
// display back-end uses, declared here with their documented numbers. The
// software layer beside this file gives them their meaning on X11; anything
// not declared here does not exist for it.
#include <cstdint>

typedef std::int32_t HRESULT;
typedef std::uint32_t DWORD;
typedef std::uint32_t UINT;
typedef std::int32_t LONG;
typedef std::uint8_t BYTE;
typedef std::uint32_t D3DCOLOR;
typedef unsigned long HWND;  // an X11 window id
typedef void* HANDLE;

// Reinterprets a 32-bit pattern as a signed HRESULT: 0x80004005 has its top bit set, so it becomes
// a negative int32, which is what FAILED tests.
#define D3D_HR(value) static_cast<HRESULT>(static_cast<std::uint32_t>(value))

// Both are zero, so a result compared with either tests the same value; D3DErrors prints zero as
// S_OK.
constexpr HRESULT D3D_OK = 0;
constexpr HRESULT DI_OK = 0;
constexpr HRESULT E_FAIL = D3D_HR(0x80004005);
constexpr HRESULT E_NOTIMPL = D3D_HR(0x80004001);
constexpr HRESULT E_OUTOFMEMORY = D3D_HR(0x8007000E);
constexpr HRESULT E_INVALIDARG = D3D_HR(0x80070057);
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = D3D_HR(0x88760818);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = D3D_HR(0x88760827);
constexpr HRESULT D3DERR_NOTFOUND = D3D_HR(0x88760866);
constexpr HRESULT D3DERR_DEVICELOST = D3D_HR(0x88760868);
constexpr HRESULT D3DERR_DEVICENOTRESET = D3D_HR(0x88760869);
constexpr HRESULT D3DERR_NOTAVAILABLE = D3D_HR(0x8876086A);
constexpr HRESULT D3DERR_INVALIDCALL = D3D_HR(0x8876086C);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = D3D_HR(0x8876017C);
constexpr HRESULT DIERR_NOTACQUIRED = D3D_HR(0x8007000C);
// Aliases, not new codes: a lookup by value finds E_INVALIDARG's or E_NOTIMPL's name for them.
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DIERR_NOTINITIALIZED = D3D_HR(0x80070015);
constexpr HRESULT DIERR_ACQUIRED = D3D_HR(0x800700AA);

// Only the sign counts: zero and every positive value succeed.
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

// Direct3DCreate9 returns null for any other value.
constexpr UINT D3D_SDK_VERSION = 0x80000020;
// The only adapter ordinal the layer takes; GetDeviceCaps, GetAdapterDisplayMode and CreateDevice
// answer D3DERR_INVALIDCALL for any other.
constexpr UINT D3DADAPTER_DEFAULT = 0;

// Packs the first character into the low byte: 'Y','V','1','2' are 0x59, 0x56, 0x31, 0x32 and give
// 0x32315659. Each char goes through BYTE first so a negative char cannot sign-extend into the
// upper bytes.
constexpr DWORD makeFourCC(char a, char b, char c, char d)
{
    return DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16 | DWORD(BYTE(d)) << 24;
}

enum D3DFORMAT : DWORD {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_YV12 = makeFourCC('Y', 'V', '1', '2'),
    D3DFMT_YUY2 = makeFourCC('Y', 'U', 'Y', '2'),
};

enum D3DDEVTYPE : DWORD { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 };
enum D3DPOOL : DWORD { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2 };
enum D3DSWAPEFFECT : DWORD { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };
enum D3DMULTISAMPLE_TYPE : DWORD { D3DMULTISAMPLE_NONE = 0 };
enum D3DTEXTUREFILTERTYPE : DWORD { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2 };
enum D3DPRIMITIVETYPE : DWORD { D3DPT_TRIANGLELIST = 4, D3DPT_TRIANGLESTRIP = 5, D3DPT_TRIANGLEFAN = 6 };

// Creation flags combine by OR; CreateDevice masks the three vertex-processing bits and accepts
// the software bit only when it stands alone.
constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;
constexpr DWORD D3DPRESENTFLAG_VIDEO = 0x10;
constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;
constexpr DWORD D3DLOCK_DISCARD = 0x2000;
constexpr DWORD D3DCLEAR_TARGET = 0x1;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;

// Flexible vertex format bits: pretransformed position, diffuse colour, one
// pair of texture coordinates.
constexpr DWORD D3DFVF_XYZRHW = 0x4;
constexpr DWORD D3DFVF_DIFFUSE = 0x40;
constexpr DWORD D3DFVF_TEX1 = 0x100;

// Capability bits.
constexpr DWORD D3DPTFILTERCAPS_MINFPOINT = 0x100;
// GetDeviceCaps sets all four filter bits, so point and linear filtering are both reported for
// minifying and magnifying.
constexpr DWORD D3DPTFILTERCAPS_MINFLINEAR = 0x200;
constexpr DWORD D3DPTFILTERCAPS_MAGFPOINT = 0x1000000;
constexpr DWORD D3DPTFILTERCAPS_MAGFLINEAR = 0x2000000;
constexpr DWORD D3DPCMPCAPS_GREATER = 0x10;
constexpr DWORD D3DPCMPCAPS_ALWAYS = 0x80;

enum D3DSAMPLERSTATETYPE : DWORD { D3DSAMP_ADDRESSU = 1, D3DSAMP_ADDRESSV = 2, D3DSAMP_MAGFILTER = 5, D3DSAMP_MINFILTER = 6 };
enum D3DTEXTUREADDRESS : DWORD { D3DTADDRESS_WRAP = 1, D3DTADDRESS_CLAMP = 3 };

enum D3DRENDERSTATETYPE : DWORD {
    D3DRS_ZENABLE = 7,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_STENCILENABLE = 52,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
};
enum D3DCULL : DWORD { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DBLEND : DWORD { D3DBLEND_ZERO = 1, D3DBLEND_ONE = 2, D3DBLEND_SRCALPHA = 5, D3DBLEND_INVSRCALPHA = 6 };
enum D3DCMPFUNC : DWORD { D3DCMP_GREATER = 5, D3DCMP_ALWAYS = 8 };

enum D3DTEXTURESTAGESTATETYPE : DWORD { D3DTSS_COLOROP = 1, D3DTSS_COLORARG1 = 2, D3DTSS_COLORARG2 = 3, D3DTSS_ALPHAOP = 4 };
enum D3DTEXTUREOP : DWORD { D3DTOP_DISABLE = 1, D3DTOP_SELECTARG1 = 2, D3DTOP_MODULATE = 4 };
constexpr DWORD D3DTA_DIFFUSE = 0x0;
constexpr DWORD D3DTA_TEXTURE = 0x2;

// Edges, not a size: GetWindowRect sets right to x plus width, so a window 100 wide at x 10 gives
// left 10 and right 110.
struct RECT {
    LONG left, top, right, bottom;
};

// GetAdapterDisplayMode sets RefreshRate to 0 and Format to X8R8G8B8.
struct D3DDISPLAYMODE {
    UINT Width, Height, RefreshRate;
    D3DFORMAT Format;
};

// The capabilities the back-end reads; the rest of Direct3D 9's record is
// not kept.
struct D3DCAPS9 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD AlphaCmpCaps;
    DWORD TextureFilterCaps;
    DWORD MaxTextureWidth, MaxTextureHeight;
};

// CreateDevice hands this record to the new device's configure; any failure there comes back as
// D3DERR_INVALIDCALL.
struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth, BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    int Windowed;
    int EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

struct D3DLOCKED_RECT {
    int Pitch;
    void* pBits;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Width, Height;
};

// DirectInput 8.
constexpr DWORD DIRECTINPUT_VERSION = 0x800;
constexpr DWORD DISCL_EXCLUSIVE = 0x1;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x2;
constexpr DWORD DISCL_FOREGROUND = 0x4;
constexpr DWORD DISCL_BACKGROUND = 0x8;
constexpr int DIK_ESCAPE = 0x01;
constexpr BYTE DI_PRESSED = 0x80;  // the pressed bit of a button or key byte

// Each rgbButtons byte counts as pressed when its DI_PRESSED bit is set.
struct DIMOUSESTATE {
    LONG lX, lY, lZ;
    BYTE rgbButtons[4];
};

// The system devices and data formats are named by these values in place of
// Direct3D's GUIDs and format records.
enum DIDEVICE : DWORD { GUID_SysMouse = 1, GUID_SysKeyboard = 2 };
enum DIDATAFORMAT : DWORD { c_dfDIMouse = 1, c_dfDIKeyboard = 2 };
enum DIINTERFACE : DWORD { IID_IDirectInput8W = 1 };
