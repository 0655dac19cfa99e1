/*
 * Holds a surface's pixels in a zeroed byte vector with rows pitchFor apart, plus two chroma
 * planes for YV12. A surface made without a container is a standalone resource: it holds a device
 * reference and counts in the device's live resources. A surface with a container forwards AddRef
 * and Release to that container. LockRect and UnlockRect only toggle locked_, which StretchRect
 * checks before touching the bytes.
 */
#include "Direct3DSurface9.h"

#include "Direct3DDevice9.h"

namespace D3D9 {

namespace {

constexpr int kPitchAlignment = 64;  // bytes; a row start as drivers align it
constexpr int kPitchSlack = 64;      // bytes past the row, so that pitch != row

}  // namespace

int Direct3DSurface9::pitchFor(D3DFORMAT format, int width)
{
    // Four-byte formats are tightly packed.
    if (format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8)
        return width * 4;
    // Example: a YUY2 width of 101 makes 51 pairs, or 204 bytes, which rounds to 256, plus 64
    // gives a pitch of 320; a YV12 width of 100 gives 192.
    const int row = format == D3DFMT_YUY2 ? 2 * ((width + 1) / 2) * 2 : width;
    return (row + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment + kPitchSlack;
}

Direct3DSurface9::Direct3DSurface9(Direct3DDevice9* device, Unknown* container, D3DFORMAT format, UINT width,
                                   UINT height)
    : device_(device), container_(container), format_(format), width_(int(width)), height_(int(height)),
      pitch_(pitchFor(format, int(width)))
{
    std::size_t size = std::size_t(pitch_) * height_;
    // Two chroma planes at half the pitch with rows rounded up, in the layout StretchRect reads.
    if (format == D3DFMT_YV12)
        size += 2 * std::size_t(pitch_ / 2) * ((height_ + 1) / 2);
    bits_.assign(size, 0);
    // Only standalone surfaces count, matching the destructor's test.
    if (!container_) {
        device_->AddRef();
        device_->resourceMade();
    }
}

Direct3DSurface9::~Direct3DSurface9()
{
    if (!container_) {
        device_->resourceGone();
        device_->Release();
    }
}

UINT Direct3DSurface9::AddRef()
{
    return container_ ? container_->AddRef() : Unknown::AddRef();
}

UINT Direct3DSurface9::Release()
{
    return container_ ? container_->Release() : Unknown::Release();
}

HRESULT Direct3DSurface9::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD)
{
    // The flags argument is ignored.
    if (!locked || rect || locked_)
        return D3DERR_INVALIDCALL;  // whole surfaces only, once at a time
    locked_ = true;
    locked->Pitch = pitch_;
    locked->pBits = bits_.data();
    return D3D_OK;
}

HRESULT Direct3DSurface9::UnlockRect()
{
    if (!locked_)
        return D3DERR_INVALIDCALL;
    locked_ = false;
    return D3D_OK;
}

HRESULT Direct3DSurface9::GetDesc(D3DSURFACE_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = format_;
    desc->Usage = container_ ? D3DUSAGE_RENDERTARGET : 0;
    desc->Pool = D3DPOOL_DEFAULT;
    desc->Width = UINT(width_);
    desc->Height = UINT(height_);
    return D3D_OK;
}

}  // namespace D3D9
