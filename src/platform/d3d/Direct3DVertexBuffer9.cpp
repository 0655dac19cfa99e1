/*
 * Keeps a vertex buffer's bytes in a zeroed vector that the device reads through its accessors;
 * only one lock is held at a time, and the lock flags and the FVF are ignored.
 */
#include "Direct3DVertexBuffer9.h"

#include "Direct3DDevice9.h"

namespace D3D9 {

Direct3DVertexBuffer9::Direct3DVertexBuffer9(Direct3DDevice9* device, UINT length, DWORD)
    : device_(device), bytes_(length, 0)
{
    device_->AddRef();
    device_->resourceMade();
}

Direct3DVertexBuffer9::~Direct3DVertexBuffer9()
{
    device_->resourceGone();
    device_->Release();
}

HRESULT Direct3DVertexBuffer9::Lock(UINT offset, UINT size, void** data, DWORD)
{
    // A size of zero locks from the offset to the end. Comparing against length minus offset
    // avoids overflowing offset plus size: with length 64, offset 60 and size 8, the lock fails
    // because 8 > 4.
    if (!data || locked_ || offset > bytes_.size() || (size && size > bytes_.size() - offset))
        return D3DERR_INVALIDCALL;
    locked_ = true;
    *data = bytes_.data() + offset;
    return D3D_OK;
}

HRESULT Direct3DVertexBuffer9::Unlock()
{
    if (!locked_)
        return D3DERR_INVALIDCALL;
    locked_ = false;
    return D3D_OK;
}

}  // namespace D3D9
