#pragma once
#include "D3D9Types.h"

namespace D3D9 {

// The name and one-line description of every result the layer gives, for
// error records; an unknown code gives "Unknown" and an empty description.
const char* DXGetErrorString(HRESULT result);
const char* DXGetErrorDescription(HRESULT result);

}  // namespace D3D9
