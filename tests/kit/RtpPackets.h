#pragma once
#include <cstdint>
#include <string>

// RTP packets of one stream as a camera sends them over its RTSP connection
// (RFC 2326 interleaved frames: '$', channel, length, packet), with the
// stream's own sequence numbers; H.264 NAL units packed by RFC 6184 (a unit
// that fits in one packet as it is, a longer one as FU-A fragments).
class RtpPackets {
public:
    // The largest RTP payload a camera puts in one packet (bytes).
    static constexpr std::size_t kMaxPayload = 1400;

    RtpPackets(int payloadType, int channel);

    // One packet, as an interleaved frame.
    std::string packet(const std::string& payload, std::uint32_t timestamp, bool marker);
    // One H.264 NAL unit (without start code); marker: the last of its
    // picture.
    std::string nalUnit(const std::string& unit, std::uint32_t timestamp, bool marker);
    // A FU-A fragment of a unit whose header is header: the start of the
    // unit (start) or a part of its middle, never its end.
    std::string fragment(std::uint8_t header, const std::string& part, bool start, std::uint32_t timestamp);

private:
    const int payloadType_;
    const int channel_;
    std::uint16_t sequence_ = 0;
};
