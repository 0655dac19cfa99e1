// The MPEG-4 filter: its transition table and VOP clock on crafted units, and
// real ffmpeg-made streams, fed through a window buffer in random chunks, whose
// frames decode to exactly ffmpeg's own pictures at the stream's times.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "CMPEG4Filter.h"
#include "Codes.h"
#include "ElementaryRecording.h"
#include "PlaybackRecording.h"
#include "RecordingSink.h"
#include "WindowBuffer.h"

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
// The length 3 is needed: a plain char pointer would stop at the first NUL and give an empty
// string.
const std::string kStart("\0\0\1", 3);

boost::posix_time::ptime at(const timeval& base, std::int64_t microseconds)
{
    // Offsets are added to tv_usec, and boost carries any excess into seconds: at({0,0}, 1033333)
    // is 1.033333 s.
    return kEpoch + boost::posix_time::seconds(base.tv_sec) +
           boost::posix_time::microseconds(base.tv_usec + microseconds);
}

// Writes bit fields most significant first.
class Bits {
public:
    // Writes the low count bits of value, highest first. A new zero byte is started at each byte
    // boundary: put(5, 3) on empty bits gives 0xA0 with used_ at 3.
    Bits& put(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            if (used_ % 8 == 0)
                bytes_.push_back('\0');
            if ((value >> i) & 1)
                bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (used_ % 8)));
            ++used_;
        }
        return *this;
    }
    // Pads with ones (no start code can form) to at least n bytes.
    std::string bytes(std::size_t n = 0)
    {
        // Fills the last byte with one-bits, then adds 0xFF bytes until n bytes are reached. The
        // bits are not reset, so a later put appends to them.
        while (used_ % 8)
            put(1, 1);
        while (bytes_.size() < n)
            put(0xFF, 8);
        return bytes_;
    }

private:
    std::string bytes_;
    // Counts the bits written so far; used_ % 8 is the position inside the last byte.
    int used_ = 0;
};

std::string vos() { return kStart + std::string("\xB0\x01", 2); }
std::string vo() { return kStart + std::string("\xB5\x09", 2); }
std::string videoObject() { return kStart + std::string("\x00\x20", 1); }

// The defaults form a valid variable-rate header with 30000 ticks a second; tests change one field
// to make a fixed-rate or malformed header.
struct VolFields {
    std::uint32_t resolution = 30000;
    bool fixed = false;
    std::uint32_t fixedIncrement = 0;
    bool marker1 = true;
    bool marker2 = true;
};

std::string vol(const VolFields& f)
{
    Bits b;
    b.put(0x20, 8).put(0, 1).put(1, 8);  // random_accessible_vol, video_object_type_indication
    b.put(0, 1).put(1, 4).put(0, 1).put(0, 2);  // no layer id, square pixels, no control parameters, rectangular
    // The marker bits surround the 16-bit resolution. With a fixed rate, the fixed increment
    // follows in incrementBits(resolution) bits, so 25 ticks a second takes 5 bits.
    b.put(f.marker1, 1).put(f.resolution, 16).put(f.marker2, 1).put(f.fixed, 1);
    if (f.fixed)
        b.put(f.fixedIncrement, CMPEG4Filter::incrementBits(f.resolution));
    // Padding to 12 bytes gives the filter enough bits to read past the fields written.
    return kStart + b.bytes(12);
}

// coding: 0 I, 1 P, 2 B.
std::string vop(int coding, std::uint32_t modulo, std::uint32_t increment, int bits = 15)
{
    Bits b;
    b.put(0xB6, 8).put(static_cast<std::uint32_t>(coding), 2);
    // modulo_time_base is written as that many one-bits ended by a zero: vop(1, 1, 1001) is a
    // P-VOP one second and 1001 ticks on.
    for (std::uint32_t i = 0; i < modulo; ++i)
        b.put(1, 1);
    // The default width of 15 matches incrementBits(30000); tests with other resolutions pass
    // their own width.
    b.put(0, 1).put(1, 1).put(increment, bits).put(1, 1);
    return kStart + b.bytes(12);
}

// Key frames are expected to begin with these four header units as written, in this order.
std::string headers(const VolFields& f = VolFields())
{
    return vos() + vo() + videoObject() + vol(f);
}

// Feeds each unit in one call, as the buffer would with the unit and the start
// code of the next one in sight; returns the frames.
struct Fed {
    std::vector<FramePtr> frames;
    // Holds the index of the call that returned each frame; a VOP's frame comes out on the call
    // after its own unit.
    std::vector<int> callOfFrame;
};

Fed feedUnits(CMPEG4Filter& filter, const std::vector<std::string>& units)
{
    Fed fed;
    for (std::size_t n = 0; n < units.size(); ++n) {
        // The following start code shows the filter where the unit ends, and consumed must equal
        // the unit's size, so the filter never takes the next unit's code.
        const std::string offered = units[n] + kStart + "\xB0\xFF\xFF\xFF\xFF";
        int consumed = -1;
        // flags() returns a reference; it is cleared so that the check reflects only this call.
        filter.flags() = 0;
        FramePtr frame = filter.process(offered.data(), static_cast<int>(offered.size()), consumed, timeval{});
        EXPECT_EQ(consumed, static_cast<int>(units[n].size())) << "unit " << n;
        if (frame) {
            EXPECT_EQ(filter.flags(), PROGRESS_FRAME);
            fed.frames.push_back(frame);
            fed.callOfFrame.push_back(static_cast<int>(n));
        } else {
            // A call without a frame still has to report START and END, which marks the unit as
            // taken.
            EXPECT_EQ(filter.flags(), PROGRESS_START | PROGRESS_END);
        }
    }
    return fed;
}

std::string bytesOf(const FramePtr& f)
{
    return std::string(reinterpret_cast<const char*>(f->data()), f->length());
}

TEST(MPEG4Filter, KeyFrameThenPredictedFramesAtTheirVopTimes)
{
    CMPEG4Filter filter(0);
    const std::string head = headers();
    const Fed fed = feedUnits(filter, {vos(), vo(), videoObject(), vol(VolFields()), vop(0, 0, 0), vop(1, 0, 1001),
                                       vop(1, 0, 2002), vop(1, 1, 1001)});
    ASSERT_EQ(fed.frames.size(), 3u);
    // The I-VOP at call 4 comes out at call 5 with the headers in front, and each later frame
    // comes out one call after its unit.
    EXPECT_EQ(fed.callOfFrame, (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(bytesOf(fed.frames[0]), head + vop(0, 0, 0));
    EXPECT_EQ(fed.frames[0]->kind(), FRAME_KEY);
    EXPECT_EQ(fed.frames[0]->type(), CODEC_MPEG4);
    EXPECT_EQ(fed.frames[0]->time(), at(filter.timeBase(), 0));
    EXPECT_EQ(bytesOf(fed.frames[1]), vop(1, 0, 1001));
    EXPECT_EQ(fed.frames[1]->kind(), FRAME_PREDICTED);
    // 1001/30000 s is 33366.67 µs, truncated to 33366; 2002 ticks give 66733.
    EXPECT_EQ(fed.frames[1]->time(), at(filter.timeBase(), 33366));  // 1001/30000 s
    EXPECT_EQ(fed.frames[2]->time(), at(filter.timeBase(), 66733));
    EXPECT_EQ(filter.state(), IFilter::VOP_P);
    // The last P-VOP (one second and 1001 ticks) waits for the unit after it.
    EXPECT_EQ(filter.totalTicks(), 31001u);
}

TEST(MPEG4Filter, EdgeCases)
{
    struct Case {
        const char* name;
        std::vector<std::string> units;
        std::vector<std::string> frames;  // bytes of each frame returned
        IFilter::MPEG4ParserState state;
    };
    const std::string head = headers();
    const std::string i0 = vop(0, 0, 0), p1 = vop(1, 0, 1001), p2 = vop(1, 0, 2002), i3 = vop(0, 0, 3003);
    const std::string shortVop = kStart + "\xB6\x40\xFF";
    const std::vector<Case> cases = {
        {"B- and S-VOPs are ignored", {vos(), vo(), videoObject(), vol({}), i0, vop(2, 0, 500), vop(3, 0, 600), p1, p2},
         {head + i0, p1}, IFilter::VOP_P},
        {"I-VOP before any header is dropped", {i0, p1, vos(), vo(), videoObject(), vol({}), i0, p1},
         {head + i0}, IFilter::VOP_P},
        {"I-VOP after P-VOPs starts a key frame from the last headers", {vos(), vo(), videoObject(), vol({}), i0, p1, i3, p2, p1},
         {head + i0, p1, head + i3, p2}, IFilter::VOP_P},
        {"each I-VOP of an all-I-VOP stream is a key frame from the last headers",
         {vos(), vo(), videoObject(), vol({}), i0, i3, vop(0, 1, 0), p1},
         {head + i0, head + i3, head + vop(0, 1, 0)}, IFilter::VOP_P},
        {"a new sequence start emits the pending P-VOP", {vos(), vo(), videoObject(), vol({}), i0, p1, vos(), vo()},
         {head + i0, p1}, IFilter::VIOS},
        {"a new sequence start emits the pending key frame", {vos(), vo(), videoObject(), vol({}), i0, vos(), vo()},
         {head + i0}, IFilter::VIOS},
        {"headers out of order are ignored", {vos(), videoObject(), vo(), vol({}), videoObject(), vol({}), i0, p1},
         {head + i0}, IFilter::VOP_P},
        {"an empty unit is ignored unread", {vos(), vo(), kStart, videoObject(), vol({}), i0, p1},
         {head + i0}, IFilter::VOP_P},
        {"a VOP too short for its time is queued", {vos(), vo(), videoObject(), vol({}), i0, shortVop, p1},
         {head + i0, shortVop}, IFilter::VOP_P},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMPEG4Filter filter(0);
        const Fed fed = feedUnits(filter, c.units);
        std::vector<std::string> got;
        for (const FramePtr& f : fed.frames)
            got.push_back(bytesOf(f));
        EXPECT_EQ(got, c.frames);
        EXPECT_EQ(filter.state(), c.state);
    }
}

// Seven bytes hold vos() and only part of vo(), which is too little to read a unit: no frame and
// no flags.
TEST(MPEG4Filter, TooFewBytesOrNoEndWaitForMore)
{
    CMPEG4Filter filter(0);
    EXPECT_EQ(filter.type(), CODEC_MPEG4);
    const std::string unit = vos() + vo();
    int consumed = 0;
    EXPECT_FALSE(filter.process(unit.data(), 7, consumed, timeval{}));
    EXPECT_EQ(filter.flags(), 0);
    const std::string open = vol({});
    // A header with no start code after it has a known start but no known end, so the filter sets
    // START and waits for more.
    EXPECT_FALSE(filter.process(open.data(), static_cast<int>(open.size()), consumed, timeval{}));
    EXPECT_EQ(filter.flags(), PROGRESS_START);
}

TEST(MPEG4Filter, MalformedLayerHeadersSayWhyAndKeepTheClockStill)
{
    struct Case {
        const char* name;
        std::string vol;
        const char* message;
    };
    VolFields zero, marker1, marker2;
    zero.resolution = 0;
    marker1.marker1 = false;
    marker2.marker2 = false;
    const std::vector<Case> cases = {
        {"zero resolution", vol(zero), "MPEG4VideoStreamParser::analyzeVOLHeader(): vop_time_increment_resolution is zero!\n"},
        {"first marker", vol(marker1), "MPEG4VideoStreamParser::analyzeVOLHeader(): marker_bit 1 not set!\n"},
        {"second marker", vol(marker2), "MPEG4VideoStreamParser::analyzeVOLHeader(): marker_bit 2 not set!\n"},
        {"cut short", kStart + std::string("\x20\x00\x80", 3), "Not enough bits in VOL header: 24/8 >= 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMPEG4Filter filter(0);
        // The filter prints its complaints on stdout, and each case expects exactly one line.
        testing::internal::CaptureStdout();
        const Fed fed = feedUnits(filter, {vos(), vo(), videoObject(), c.vol, vop(0, 0, 0), vop(1, 0, 1001), vop(1, 0, 2002)});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        // The I-VOP with its headers and the first P-VOP come out; the last P-VOP stays held.
        ASSERT_EQ(fed.frames.size(), 2u);
        // No ticks per second: every frame carries the time base.
        EXPECT_EQ(fed.frames[1]->time(), at(filter.timeBase(), 0));
    }
}

TEST(MPEG4Filter, VopClockCases)
{
    // The width is the bit count of resolution - 1, with at least 1: 3 needs 2 bits for 2, 32768
    // needs 15 for 32767, and 32769 needs 16.
    EXPECT_EQ(CMPEG4Filter::incrementBits(1), 1);
    EXPECT_EQ(CMPEG4Filter::incrementBits(2), 1);
    EXPECT_EQ(CMPEG4Filter::incrementBits(3), 2);
    EXPECT_EQ(CMPEG4Filter::incrementBits(32), 5);
    EXPECT_EQ(CMPEG4Filter::incrementBits(30000), 15);
    EXPECT_EQ(CMPEG4Filter::incrementBits(32768), 15);
    EXPECT_EQ(CMPEG4Filter::incrementBits(32769), 16);
    EXPECT_EQ(CMPEG4Filter::incrementBits(65535), 16);

    struct Case {
        const char* name;
        VolFields vol;
        std::vector<std::string> vops;    // after the I-VOP at time 0
        std::int64_t lastFrameMicroseconds;  // time of the last frame returned
    };
    VolFields r32768, fixed;
    r32768.resolution = 32768;
    fixed.resolution = 25;
    fixed.fixed = true;
    fixed.fixedIncrement = 1;
    const std::vector<Case> cases = {
        {"increment that wraps without its second", {}, {vop(1, 0, 29000), vop(1, 0, 1000), vop(1, 0, 2000)}, 1033333},
        {"seconds from modulo_time_base", {}, {vop(1, 0, 15000), vop(1, 2, 0), vop(1, 0, 1)}, 2000000},
        {"32768 ticks use 15 bits", r32768, {vop(1, 0, 16384), vop(1, 0, 24576), vop(1, 0, 1)}, 750000},
        {"fixed rate counts VOPs", fixed, {vop(1, 0, 1, 5), vop(1, 0, 2, 5), vop(1, 0, 3, 5)}, 80000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMPEG4Filter filter(0);
        std::vector<std::string> units = {vos(), vo(), videoObject(), vol(c.vol), vop(0, 0, 0)};
        units.insert(units.end(), c.vops.begin(), c.vops.end());
        testing::internal::CaptureStdout();
        const Fed fed = feedUnits(filter, units);
        // Valid headers must print nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The I-VOP and every VOP but the last come out, so the frame count equals the number of
        // VOPs after the I-VOP.
        ASSERT_EQ(fed.frames.size(), c.vops.size());
        EXPECT_EQ(fed.frames.back()->time(), at(filter.timeBase(), c.lastFrameMicroseconds));
    }
}

TEST(MPEG4Filter, TimesStayRightAfterDaysOfStream)
{
    CMPEG4Filter filter(0);
    std::vector<std::string> units = {vos(), vo(), videoObject(), vol({}), vop(0, 0, 0)};
    // VOPs of ten seconds each drive the clock: to 72,000 s (past 2^31 ticks at
    // 30000 a second), then to 150,000 s (past 2^32 ticks); three pictures
    // 1001 ticks apart at each.
    const std::string tenSeconds = vop(1, 10, 0);
    std::vector<std::size_t> marks;
    for (int stretch : {7200, 7800}) {
        for (int i = 0; i < stretch; ++i)
            units.push_back(tenSeconds);
        // Records the index of the last ten-second VOP of each stretch; the two VOPs after it are
        // 1001 and 2002 ticks later.
        marks.push_back(units.size() - 1);
        for (std::uint32_t k = 1; k <= 2; ++k)
            units.push_back(vop(1, 0, 1001 * k));
    }
    // A final VOP brings out the last VOP of the second stretch.
    units.push_back(vop(1, 0, 5000));
    const Fed fed = feedUnits(filter, units);
    EXPECT_EQ(filter.secondsSinceTimeCode(), 150000u);
    std::map<int, FramePtr> byUnit;  // frame by the unit it holds (returned one call later)
    for (std::size_t i = 0; i < fed.frames.size(); ++i)
        byUnit[fed.callOfFrame[i] - 1] = fed.frames[i];
    const std::int64_t seconds[] = {72000, 150000};
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(seconds[m]);
        const std::int64_t base = seconds[m] * 1000000;
        const int unit = static_cast<int>(marks[static_cast<std::size_t>(m)]);
        ASSERT_TRUE(byUnit.count(unit) && byUnit.count(unit + 1) && byUnit.count(unit + 2));
        EXPECT_EQ(byUnit[unit]->time(), at(filter.timeBase(), base));
        EXPECT_EQ(byUnit[unit + 1]->time(), at(filter.timeBase(), base + 33366));
        EXPECT_EQ(byUnit[unit + 2]->time(), at(filter.timeBase(), base + 66733));
    }
}

// Real streams.

std::string joined(const std::vector<std::string>& units)
{
    std::string s;
    for (const std::string& u : units)
        s += u;
    return s;
}

bool isBVop(const std::string& unit)
{
    // A VOP unit whose two coding bits are 2 or 3, the types the filter ignores.
    return unit.size() > 4 && static_cast<std::uint8_t>(unit[3]) == 0xB6 && (static_cast<std::uint8_t>(unit[4]) >> 6) >= 2;
}

bool isHeader(const std::string& unit)
{
    // Reads the fourth byte, so a unit must have at least four bytes. With headersOnce, these
    // units are left out after the first picture.
    const std::uint8_t v = static_cast<std::uint8_t>(unit[3]);
    return v == 0xB0 || v == 0xB5 || v == 0xB2 || v <= 0x2F;
}

struct StreamCase {
    const char* rate;
    bool bframes;
    bool headersOnce;
    double ticksPerPicture;  // microseconds per picture
    // A gop of 1 makes every VOP an I-VOP, and every frame then carries headers.
    int gop = ElementaryRecording::Shape().gop;  // 1: every VOP an I-VOP
};

class MPEG4Stream : public testing::TestWithParam<StreamCase> {};

TEST_P(MPEG4Stream, RandomChunksGiveFfmpegsOwnPicturesAtTheirTimes)
{
    const StreamCase& param = GetParam();
    ElementaryRecording::Shape shape;
    shape.h264 = false;
    shape.rate = param.rate;
    shape.bframes = param.bframes;
    shape.gop = param.gop;
    const std::string path = ElementaryRecording::make(shape);
    const std::string full = ElementaryRecording::read(path);
    const std::vector<std::string> displayOrder = PlaybackRecording::oracle(path);
    ASSERT_EQ(displayOrder.size(), static_cast<std::size_t>(shape.frames));

    // What the camera sends, and the pictures ffmpeg makes of its I- and P-VOPs.
    std::vector<std::string> sent, kept;
    bool firstPicture = true;
    for (const std::string& unit : ElementaryRecording::startCodeUnits(full)) {
        const bool vopUnit = static_cast<std::uint8_t>(unit[3]) == 0xB6;
        // With headersOnce, the headers after the first picture are left out, so later key frames
        // depend on headers remembered from the start.
        if (param.headersOnce && !firstPicture && isHeader(unit))
            continue;
        // Stays true only until the first VOP unit has passed.
        firstPicture = firstPicture && !vopUnit;
        sent.push_back(unit);
        // B-VOPs are sent but not kept, so the oracle is ffmpeg's decoding of the stream as the
        // filter passes it on.
        if (!isBVop(unit))
            kept.push_back(unit);
    }
    const std::vector<std::string> oracle = ElementaryRecording::oracleOf(joined(kept), ".m4v");
    // A sequence start brings out the last VOP.
    const std::string stream = joined(sent) + vos() + vo();

    WindowBuffer buffer(4096, 4096);
    auto sink = boost::make_shared<RecordingSink>();
    buffer.setFrameSink(sink);
    auto filter = boost::make_shared<CMPEG4Filter>(0);
    buffer.setFilter(filter);
    // The seed is fixed for each parameter set, so a failing chunking repeats from run to run.
    std::mt19937 random(static_cast<unsigned>(std::hash<std::string>()(param.rate)) + param.bframes + 2 * param.headersOnce +
                        4 * (param.gop == 1));
    // exp2 of a uniform exponent in [0, 18) gives log-uniform sizes of at least 1 byte, never 0,
    // and below 262144 bytes.
    std::uniform_real_distribution<double> logSize(0.0, 18.0);  // 1 byte to 256 KiB
    for (std::size_t pos = 0; pos < stream.size();) {
        const std::size_t n = std::min(stream.size() - pos, static_cast<std::size_t>(std::exp2(logSize(random))));
        ASSERT_EQ(buffer.AddData(nullptr, stream.data() + pos, static_cast<int>(n), timeval{}), 1);
        pos += n;
    }
    const std::vector<FramePtr> frames = sink->frames();

    int keys = 0;
    for (const FramePtr& f : frames) {
        // Key frames are those that begin with the headers, so a VOS start code is their fourth
        // byte.
        const bool key = f->length() > 4 && f->data()[3] == 0xB0;
        EXPECT_EQ(f->kind(), key ? FRAME_KEY : FRAME_PREDICTED);
        EXPECT_EQ(f->type(), CODEC_MPEG4);
        keys += key;
    }
    // One key frame per started group: 100 frames with a gop of 30 give 4.
    EXPECT_EQ(keys, (shape.frames + shape.gop - 1) / shape.gop);

    std::vector<std::size_t> source;
    // source[i] is the index of the frame that produced picture i.
    const std::vector<std::string> pictures = ElementaryRecording::decode(frames, false, false, &source);
    EXPECT_EQ(pictures, oracle);
    ASSERT_EQ(source.size(), pictures.size());
    // Each frame's time is its picture's place in display order.
    ASSERT_FALSE(frames.empty());
    const boost::posix_time::ptime start = frames.front()->time();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto place = std::find(displayOrder.begin(), displayOrder.end(), pictures[i]);
        ASSERT_NE(place, displayOrder.end());
        // A picture at display place 3 of a 30000/1001 stream should lie 3 × 33366.67 µs from the
        // first frame, within 1 µs.
        const double expected = static_cast<double>(place - displayOrder.begin()) * param.ticksPerPicture;
        const double got = static_cast<double>((frames[source[i]]->time() - start).total_microseconds());
        EXPECT_NEAR(got, expected, 1.0) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MPEG4Stream,
    testing::Values(StreamCase{"30000/1001", false, false, 1e6 * 1001 / 30000},
                    StreamCase{"30000/1001", true, false, 1e6 * 1001 / 30000},
                    StreamCase{"32", false, false, 1e6 / 32}, StreamCase{"32", true, true, 1e6 / 32},
                    StreamCase{"30000/1001", false, true, 1e6 * 1001 / 30000},
                    StreamCase{"30000/1001", false, true, 1e6 * 1001 / 30000, 1}),
    [](const testing::TestParamInfo<StreamCase>& info) {
        // The test name joins the rate, whether B-VOPs are present, how headers are sent and
        // whether every VOP is intra.
        return std::string(std::strcmp(info.param.rate, "32") == 0 ? "Rate32" : "Ntsc") +
               (info.param.bframes ? "BVops" : "") + (info.param.headersOnce ? "HeadersOnce" : "HeadersRepeated") +
               (info.param.gop == 1 ? "AllIntra" : "");
    });

}  // namespace
