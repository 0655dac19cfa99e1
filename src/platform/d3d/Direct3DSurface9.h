#pragma once
#include <cstdint>
#include <vector>

#include "Unknown.h"

namespace D3D9 {

class Direct3DDevice9;

// A surface in the default pool: an off-screen plain YV12 or YUY2 surface
// (rows a pitch apart that is wider than the picture; YV12 holds Y, then V,
// then U, the chroma rows half the pitch apart and half the rows, rounded
// up), or level 0 of a render-target texture (X8R8G8B8, which is counted
// through its texture). Locked by one caller at a time; the device's lock
// guards it.
class Direct3DSurface9 : public Unknown {
public:
    Direct3DSurface9(Direct3DDevice9* device, Unknown* container, D3DFORMAT format, UINT width, UINT height);

    UINT AddRef() override;
    UINT Release() override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT UnlockRect();
    HRESULT GetDesc(D3DSURFACE_DESC* desc);

    // This layer's own, as Direct3D 9 has no call for it: whether the YUV
    // samples are full range (0 to 255) rather than video range (16 to 235,
    // chroma 16 to 240), which Direct3D 9 takes them to be. StretchRect
    // converts them by it. Set by whoever fills the surface, while it is locked.
    void setFullRange(bool fullRange) { fullRange_ = fullRange; }
    bool fullRange() const { return fullRange_; }

    // For the device.
    D3DFORMAT format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int pitch() const { return pitch_; }
    std::uint8_t* bits() { return bits_.data(); }
    bool locked() const { return locked_; }
    Direct3DDevice9* device() const { return device_; }

    // The pitch the layer gives a surface: wider than a row of the picture,
    // as display drivers give it, and even, so that YV12's chroma rows are
    // half of it apart.
    static int pitchFor(D3DFORMAT format, int width);

protected:
    ~Direct3DSurface9() override;
    friend class Direct3DTexture9;

private:
    Direct3DDevice9* device_;
    Unknown* container_;  // the texture this is a level of, or null
    D3DFORMAT format_;
    int width_, height_, pitch_;
    std::vector<std::uint8_t> bits_;
    bool locked_ = false;
    bool fullRange_ = false;
};

}  // namespace D3D9
