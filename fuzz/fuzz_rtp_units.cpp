// Puts units together from packets as the RTSP client does, from arbitrary
// packets: the first byte chooses H.264 units or MPEG-4 frames, then each
// packet is a 2-byte length, a byte that steps the stream time, and its
// bytes. No unit handed on is empty or longer than the limit, and no more is
// ever held than the limit.
#include <sys/time.h>

#include <cstdint>
#include <cstring>

#include "RtpUnits.h"

namespace {

// Small, so that inputs reach the limit.
constexpr std::size_t kMaxUnit = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    ZOR::RtpUnits units(data[0] & 1 ? ZOR::RtpUnits::FRAMES : ZOR::RtpUnits::NAL_UNITS, kMaxUnit);
    const ZOR::RtpUnits::Handler check = [](const std::uint8_t* unit, std::size_t length, const timeval&) {
        if (length == 0 || length > kMaxUnit)
            __builtin_trap();
        // Every byte handed on is readable.
        volatile std::uint8_t sum = 0;
        for (std::size_t i = 0; i < length; ++i)
            sum = static_cast<std::uint8_t>(sum + unit[i]);
        (void)sum;
    };
    std::size_t at = 1;
    std::int64_t streamTime = 0;
    timeval time{};
    while (at + 3 <= size) {
        const std::size_t length = (static_cast<std::size_t>(data[at]) << 8 | data[at + 1]) % 2048;
        streamTime += data[at + 2] % 4;
        time.tv_usec = static_cast<suseconds_t>(streamTime % 1000000);
        at += 3;
        const std::size_t take = length < size - at ? length : size - at;
        units.add(data + at, take, streamTime, time, check);
        if (units.held() > kMaxUnit)
            __builtin_trap();
        at += take;
    }
    units.flush(check);
    return 0;
}
