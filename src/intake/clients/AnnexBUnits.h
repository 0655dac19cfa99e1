#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ZOR {

// Pure helpers on H.264 Annex B byte streams as the RTSP library hands them
// over (an access unit, or the parameter sets of the session description,
// each NAL unit behind a 00 00 01 or 00 00 00 01 start code).
class AnnexBUnits {
public:
    typedef std::function<void(const std::uint8_t* unit, std::size_t length)> UnitHandler;

    // Calls handler once per NAL unit, in order, without its start code and
    // without the zero bytes that end it (trailing zeros and the first byte of
    // a four-byte start code). Bytes before the first start code form a unit
    // of their own; a block without any start code is one unit. Empty units
    // are skipped. Answers the number of units handed over.
    static std::size_t split(const std::uint8_t* data, std::size_t size, const UnitHandler& handler);

    // NAL unit types of the sequence and picture parameter sets.
    static constexpr int kSps = 7;
    static constexpr int kPps = 8;
    static int type(const std::uint8_t* unit) { return unit[0] & 0x1f; }

    // The session description's parameter-set text (base64 SPS "," base64
    // PPS) for the first SPS and PPS of an Annex B block; empty when the
    // block lacks either.
    static std::string parameterSetText(const std::uint8_t* data, std::size_t size);
};

}  // namespace ZOR
