/*
 * Maps a result code to its printable name or its one-line description by a linear search of one
 * static table. Both lookups share the search and differ only in the field they return and in what
 * an unknown code gives.
 */
#include "D3DErrors.h"

namespace D3D9 {

namespace {

struct Known {
    HRESULT code;
    const char* name;
    const char* description;
};

// Each code appears once, so the search cannot pick between two entries; DIERR_INVALIDPARAM has no
// entry of its own, since its value is E_INVALIDARG's.
const Known kKnown[] = {
    {D3D_OK, "S_OK", "The function completed successfully"},
    {E_FAIL, "E_FAIL", "An undetermined error occurred"},
    {E_NOTIMPL, "E_NOTIMPL", "The function called is not supported at this time"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "Ran out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "An invalid parameter was passed to the returning function"},
    {D3DERR_WRONGTEXTUREFORMAT, "D3DERR_WRONGTEXTUREFORMAT", "The pixel format of the texture surface is not valid"},
    {D3DERR_DRIVERINTERNALERROR, "D3DERR_DRIVERINTERNALERROR", "Internal driver error"},
    {D3DERR_NOTFOUND, "D3DERR_NOTFOUND", "The requested item was not found"},
    {D3DERR_DEVICELOST, "D3DERR_DEVICELOST", "The device has been lost but cannot be reset at this time"},
    {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET", "The device has been lost but can be reset at this time"},
    {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE", "This device does not support the queried technique"},
    {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL", "The method call is invalid"},
    {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY", "Direct3D does not have enough display memory to perform the operation"},
    {DIERR_NOTACQUIRED, "DIERR_NOTACQUIRED", "The operation cannot be performed unless the device is acquired"},
    {DIERR_ACQUIRED, "DIERR_ACQUIRED", "The operation cannot be performed while the device is acquired"},
    {DIERR_NOTINITIALIZED, "DIERR_NOTINITIALIZED", "This object has not been initialized"},
};

// Walks all sixteen entries in order and returns the first match, or null when none matches.
const Known* find(HRESULT result)
{
    for (const Known& known : kKnown)
        if (known.code == result)
            return &known;
    return nullptr;
}

}  // namespace

const char* DXGetErrorString(HRESULT result)
{
    const Known* known = find(result);
    // The strings are literals with static storage, so callers neither free nor copy them.
    return known ? known->name : "Unknown";
}

const char* DXGetErrorDescription(HRESULT result)
{
    const Known* known = find(result);
    // An unknown code gets an empty description, not null, so callers can print the result
    // directly.
    return known ? known->description : "";
}

}  // namespace D3D9
