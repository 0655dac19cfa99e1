/*
 * Splits an Annex B block into NAL units at its 00 00 01 start codes, trimming the zeros before
 * each code, and builds the parameter-set text by collecting the first SPS and PPS that split
 * hands over and encoding each with libavutil's base64.
 */
#include "AnnexBUnits.h"

#include <vector>

extern "C" {
#include <libavutil/base64.h>
}

namespace ZOR {

namespace {

// Position of the next 00 00 01 at or after from; size when there is none.
std::size_t nextStartCode(const std::uint8_t* data, std::size_t size, std::size_t from)
{
    for (std::size_t i = from; i + 2 < size;) {
        // A byte above 1 at i+2 rules out a start code at i, i+1 or i+2, each of which needs 0 or
        // 1 there, so three positions are skipped.
        if (data[i + 2] > 1)
            i += 3;
        else if (data[i + 2] == 1 && data[i + 1] == 0 && data[i] == 0)
            return i;
        else
            ++i;
    }
    return size;
}

std::string base64(const std::vector<std::uint8_t>& bytes)
{
    std::string text(AV_BASE64_SIZE(bytes.size()), '\0');
    if (!av_base64_encode(text.data(), static_cast<int>(text.size()), bytes.data(), static_cast<int>(bytes.size())))
        return std::string();
    // The encoder ends its text with a NUL: for 4 bytes the block is 9 long and the text keeps 8
    // characters.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

}  // namespace

std::size_t AnnexBUnits::split(const std::uint8_t* data, std::size_t size, const UnitHandler& handler)
{
    if (!data || size == 0)
        return 0;
    std::size_t units = 0;
    std::size_t begin = 0;
    std::size_t code = nextStartCode(data, size, 0);
    for (;;) {
        std::size_t end = code;
        // Example: 00 00 00 01 67 AA 00 00 01 68 BB finds its first code at 1; the leading 00
        // forms an empty unit that is skipped, then 67 AA and 68 BB follow.
        while (end > begin && data[end - 1] == 0)
            --end;
        if (end > begin) {
            handler(data + begin, end - begin);
            ++units;
        }
        if (code >= size)
            return units;
        begin = code + 3;
        code = nextStartCode(data, size, begin);
    }
}

std::string AnnexBUnits::parameterSetText(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
    split(data, size, [&](const std::uint8_t* unit, std::size_t length) {
        if (type(unit) == kSps && sps.empty())
            sps.assign(unit, unit + length);
        else if (type(unit) == kPps && pps.empty())
            pps.assign(unit, unit + length);
    });
    if (sps.empty() || pps.empty())
        return std::string();
    std::string first = base64(sps);
    std::string second = base64(pps);
    if (first.empty() || second.empty())
        return std::string();
    return first + "," + second;
}

}  // namespace ZOR
