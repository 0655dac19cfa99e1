#pragma once
#include <atomic>

#include "D3D9Types.h"

namespace D3D9 {

// Reference counting as COM objects count: made with one reference, gone
// when Release takes the last. Any thread.
class Unknown {
public:
    virtual UINT AddRef() { return ++references_; }
    virtual UINT Release()
    {
        const UINT left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~Unknown() = default;

private:
    std::atomic<UINT> references_{1};
};

}  // namespace D3D9
