// Units put together from the packets libavformat hands over without its
// parsers: what is handed on, what is dropped, and how much is held.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RtpUnits.h"

using ZOR::RtpUnits;

namespace {

// A packet as the depacketiser hands it over: its bytes ("|" stands for a
// 00 00 00 01 start code) and its stream time.
struct Packet {
    const char* bytes;
    std::int64_t streamTime;
};

std::string bytesOf(const char* text)
{
    std::string out;
    for (const char* c = text; *c; ++c) {
        if (*c == '|')
            out += std::string("\0\0\0\1", 4);
        else if (*c == '0')
            out += '\0';
        else
            out += *c;
    }
    return out;
}

// The units handed on for the packets (then a flush), as "unit@time" with
// the presentation time's seconds (packet i arrives at second i).
std::vector<std::string> unitsOf(RtpUnits::Kind kind, const std::vector<Packet>& packets, std::size_t maxUnit = 64)
{
    std::vector<std::string> units;
    RtpUnits assembler(kind, maxUnit);
    RtpUnits::Handler handler = [&](const std::uint8_t* unit, std::size_t length, const timeval& time) {
        units.push_back(std::string(reinterpret_cast<const char*>(unit), length) + "@" + std::to_string(time.tv_sec));
    };
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const std::string bytes = bytesOf(packets[i].bytes);
        timeval time{static_cast<time_t>(i), 0};
        assembler.add(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), packets[i].streamTime, time,
                      handler);
        EXPECT_LE(assembler.held(), maxUnit);
    }
    assembler.flush(handler);
    return units;
}

}  // namespace

TEST(RtpUnits, NalUnitsAndFramesFromPackets)
{
    struct Case {
        const char* name;
        RtpUnits::Kind kind;
        std::vector<Packet> packets;
        std::vector<std::string> units;
    } cases[] = {
        {"single units, an aggregation packet, trailing zeros",
         RtpUnits::NAL_UNITS,
         {{"|gSPS", 0}, {"|hPPS|eIDR00", 0}, {"|aP1", 9}},
         {"gSPS@0", "hPPS@0", "eIDR@0", "aP1@2"}},
        {"fragments join; slices of one time share its first time",
         RtpUnits::NAL_UNITS,
         {{"|eA", 0}, {"BB", 0}, {"CC0", 0}, {"|eD", 0}, {"|aE", 9}},
         {"eABBCC@0", "eD@0", "aE@4"}},
        {"a first fragment keeps the zero bytes it ends in",
         RtpUnits::NAL_UNITS,
         {{"|eA00", 0}, {"3B", 0}, {"|aC", 9}},
         {std::string("eA\0\0" "3B@0", 8), "aC@2"}},
        {"a fragment whose start was lost goes with the rest of its unit",
         RtpUnits::NAL_UNITS,
         {{"|eA", 0}, {"xx", 9}, {"yy", 9}, {"|aB", 18}},
         {"eA@0", "aB@3"}},
        {"fragments before any start go",
         RtpUnits::NAL_UNITS,
         {{"xx", 0}, {"|aB", 9}},
         {"aB@1"}},
        {"a unit beyond the limit is dropped whole, its later fragments too",
         RtpUnits::NAL_UNITS,
         {{"|eAAAAAAAAAAAAAAAAAAAA", 0}, {"BBBBBBBBBBBBBBBBBBBBBBBBB", 0}, {"CCCCCCCCCCCCCCCCCCCCCCCC", 0},
          {"DDDD", 0}, {"|aE", 9}},
         {"aE@4"}},
        {"frames: the packets of one time",
         RtpUnits::FRAMES,
         {{"00\1\xb6" "A", 0}, {"B", 0}, {"00\1\xb6" "C", 9}},
         {std::string("\0\0\1\xb6" "AB@0", 8), std::string("\0\0\1\xb6" "C@2", 7)}},
        {"frames: one beyond the limit is dropped whole",
         RtpUnits::FRAMES,
         {{"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 0}, {"BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", 0}, {"CC", 0}, {"D", 9}},
         {"D@3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unitsOf(c.kind, c.packets), c.units);
    }
}
