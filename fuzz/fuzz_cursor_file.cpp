// Reads arbitrary bytes as a Windows cursor file; every image it accepts has
// exactly width x height pixels and its hot spot inside.
#include <cstdint>
#include <cstdlib>

#include "CursorFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZOR_Player::CursorFile cursor;
    if (!cursor.parse(data, size))
        return 0;
    const std::size_t pixels = static_cast<std::size_t>(cursor.width()) * static_cast<std::size_t>(cursor.height());
    if (cursor.rgba().size() != pixels * 4 || cursor.hotX() < 0 || cursor.hotX() >= cursor.width() ||
        cursor.hotY() < 0 || cursor.hotY() >= cursor.height())
        std::abort();
    return 0;
}
