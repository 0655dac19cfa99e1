/*
 * Builds RTP packets byte by byte in network byte order and wraps each one in an interleaved
 * frame. nalUnit either sends a unit whole or splits it into FU-A fragments. Every packet takes
 * the next sequence number of the one stream.
 */
#include "RtpPackets.h"

namespace {

// RFC 6184: the FU-A packet type, and the FU header's start and end bits.
constexpr std::uint8_t kFuA = 28;
constexpr std::uint8_t kStartBit = 0x80;
constexpr std::uint8_t kEndBit = 0x40;
// RFC 3550 header: version 2, no padding, extension or contributing sources.
constexpr std::uint8_t kVersion2 = 0x80;
constexpr std::uint32_t kSsrc = 0x4c554d4f;

void put16(std::string& out, unsigned value)
{
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, value >> 16);
    put16(out, value & 0xffff);
}

}  // namespace

RtpPackets::RtpPackets(int payloadType, int channel) : payloadType_(payloadType), channel_(channel) {}

std::string RtpPackets::packet(const std::string& payload, std::uint32_t timestamp, bool marker)
{
    std::string rtp;
    rtp += static_cast<char>(kVersion2);
    // The marker is the top bit of the second byte; only the low seven bits of the payload type
    // are kept.
    rtp += static_cast<char>((marker ? 0x80 : 0) | (payloadType_ & 0x7f));
    // sequence_ is 16 bits wide, so it wraps from 65535 to 0.
    put16(rtp, sequence_++);
    put32(rtp, timestamp);
    put32(rtp, kSsrc);
    rtp += payload;
    std::string frame = "$";
    frame += static_cast<char>(channel_);
    // The length counts the 12-byte RTP header and the payload, but not the 4-byte interleaved
    // prefix.
    put16(frame, static_cast<unsigned>(rtp.size()));
    return frame + rtp;
}

std::string RtpPackets::nalUnit(const std::string& unit, std::uint32_t timestamp, bool marker)
{
    if (unit.size() <= kMaxPayload)
        return packet(unit, timestamp, marker);
    const std::uint8_t header = static_cast<std::uint8_t>(unit[0]);
    std::string out;
    // The unit's header byte is dropped (at starts at 1) and carried in the two FU bytes instead,
    // so each fragment holds up to 1398 unit bytes. Example: a 3000-byte unit gives parts at 1,
    // 1399 and 2797, of 1398, 1398 and 203 bytes.
    for (std::size_t at = 1; at < unit.size(); at += kMaxPayload - 2) {
        const std::string part = unit.substr(at, kMaxPayload - 2);
        const bool start = at == 1;
        const bool end = at + part.size() >= unit.size();
        std::string payload;
        // The FU indicator keeps the forbidden bit and nal_ref_idc of the unit header, with type
        // 28. The FU header carries the start and end bits and the unit's own type.
        payload += static_cast<char>((header & 0xe0) | kFuA);
        payload += static_cast<char>((start ? kStartBit : 0) | (end ? kEndBit : 0) | (header & 0x1f));
        // Only the last fragment may carry the marker.
        out += packet(payload + part, timestamp, end && marker);
    }
    return out;
}

// Never sets the end bit or the marker, so a unit sent only through fragment is never completed.
std::string RtpPackets::fragment(std::uint8_t header, const std::string& part, bool start, std::uint32_t timestamp)
{
    std::string payload;
    payload += static_cast<char>((header & 0xe0) | kFuA);
    payload += static_cast<char>((start ? kStartBit : 0) | (header & 0x1f));
    return packet(payload + part, timestamp, false);
}
