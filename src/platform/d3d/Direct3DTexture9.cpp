/*
 * Wraps one owned surface as level 0 of a render-target texture, and keeps the device referenced
 * for as long as the texture lives.
 */
#include "Direct3DTexture9.h"

#include "Direct3DDevice9.h"
#include "Direct3DSurface9.h"

namespace D3D9 {

Direct3DTexture9::Direct3DTexture9(Direct3DDevice9* device, D3DFORMAT format, UINT width, UINT height)
    : device_(device), level_(new Direct3DSurface9(device, this, format, width, height))
{
    device_->AddRef();
    device_->resourceMade();
}

Direct3DTexture9::~Direct3DTexture9()
{
    // The level's destructor is protected, and this class is its friend, so it deletes the level
    // directly.
    delete level_;
    device_->resourceGone();
    device_->Release();
}

HRESULT Direct3DTexture9::GetSurfaceLevel(UINT level, Direct3DSurface9** surface)
{
    if (level != 0 || !surface)
        return D3DERR_INVALIDCALL;
    level_->AddRef();
    *surface = level_;
    return D3D_OK;
}

}  // namespace D3D9
