// Splits arbitrary bytes as the RTSP client splits an access unit: the units
// lie inside the input, in order, never overlap, never begin with a start
// code nor end with a zero byte, and together with the start codes and
// zeros between them cover every byte. The parameter-set text made of the
// same bytes is either empty or two base64 texts the H.264 filter takes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AnnexBUnits.h"
#include "CH264Filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* previousEnd = data;
    std::size_t covered = 0;
    std::size_t units = ZOR::AnnexBUnits::split(data, size, [&](const std::uint8_t* unit, std::size_t length) {
        if (length == 0 || unit < previousEnd || unit + length > data + size)
            __builtin_trap();
        if (unit[length - 1] == 0)
            __builtin_trap();
        if (length >= 3 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1)
            __builtin_trap();
        // Only zeros and start codes lie between two units.
        for (const std::uint8_t* gap = previousEnd; gap < unit; ++gap)
            if (*gap > 1)
                __builtin_trap();
        previousEnd = unit + length;
        covered += length;
    });
    for (const std::uint8_t* rest = previousEnd; rest < data + size; ++rest)
        if (*rest > 1)
            __builtin_trap();
    if (covered > size || (units == 0 && covered != 0))
        __builtin_trap();

    const std::string text = ZOR::AnnexBUnits::parameterSetText(data, size);
    if (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::vector<std::uint8_t> sps;
        std::vector<std::uint8_t> pps;
        if (comma == std::string::npos ||
            !CH264Filter::decodeParameterSet(text.substr(0, comma), ZOR::AnnexBUnits::kSps, sps) ||
            !CH264Filter::decodeParameterSet(text.substr(comma + 1), ZOR::AnnexBUnits::kPps, pps))
            __builtin_trap();
    }
    return 0;
}
