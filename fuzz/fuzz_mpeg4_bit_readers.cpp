// Reads arbitrary bytes as an MPEG-4 video object layer header and as a VOP
// header (the first byte chooses the increment width). Neither may read past
// the bytes; what they report must hold together.
#include <cstdint>
#include <vector>

#include "CMPEG4Filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int width = data[0] % 34;  // 0 to 33: one past the widest increment
    // Copies of exactly the unit's length, so that any read past it is caught.
    const std::vector<std::uint8_t> unit(data + 1, data + size);
    const CMPEG4Filter::VolTiming vol = CMPEG4Filter::readVol(unit.data(), unit.size());
    if (vol.bitPosition > unit.size() * 8)
        __builtin_trap();
    if (vol.ok && (vol.resolution == 0 || vol.resolution > 0xFFFF ||
                   vol.incrementBits != CMPEG4Filter::incrementBits(vol.resolution) ||
                   (vol.fixedIncrement >> vol.incrementBits) != 0))
        __builtin_trap();
    if (!vol.ok && !vol.message)
        __builtin_trap();
    const CMPEG4Filter::VopTime vop = CMPEG4Filter::readVopTime(unit.data(), unit.size(), width);
    if (vop.ok) {
        if (unit.size() < CMPEG4Filter::kVopTimeBytes || width > 32 || vop.moduloTimeBase + 2 + width > 32)
            __builtin_trap();
        if (width < 32 && (vop.increment >> width) != 0)
            __builtin_trap();
    }
    return 0;
}
