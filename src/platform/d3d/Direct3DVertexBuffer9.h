#pragma once
#include <cstdint>
#include <vector>

#include "Unknown.h"

namespace D3D9 {

class Direct3DDevice9;

// A dynamic, write-only vertex buffer in the default pool.
class Direct3DVertexBuffer9 : public Unknown {
public:
    Direct3DVertexBuffer9(Direct3DDevice9* device, UINT length, DWORD fvf);
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT Unlock();

    // For the device.
    const std::uint8_t* bytes() const { return bytes_.data(); }
    UINT length() const { return UINT(bytes_.size()); }
    bool locked() const { return locked_; }

protected:
    ~Direct3DVertexBuffer9() override;

private:
    Direct3DDevice9* device_;
    std::vector<std::uint8_t> bytes_;
    bool locked_ = false;
};

}  // namespace D3D9
