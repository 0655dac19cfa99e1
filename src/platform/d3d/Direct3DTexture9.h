#pragma once
#include "Unknown.h"

namespace D3D9 {

class Direct3DDevice9;
class Direct3DSurface9;

// A render-target texture of one level in the default pool. Its level holds a
// reference to it while handed out.
class Direct3DTexture9 : public Unknown {
public:
    Direct3DTexture9(Direct3DDevice9* device, D3DFORMAT format, UINT width, UINT height);
    HRESULT GetSurfaceLevel(UINT level, Direct3DSurface9** surface);

    // For the device.
    Direct3DSurface9* level() const { return level_; }

protected:
    ~Direct3DTexture9() override;

private:
    Direct3DDevice9* device_;
    Direct3DSurface9* level_;
};

}  // namespace D3D9
