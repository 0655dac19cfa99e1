// The H.264 filter: its transition table on crafted units, the session's
// parameter sets, and real ffmpeg-made streams whose frames decode to exactly
// ffmpeg's own pictures.
#include <map>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/log.h>
}

#include "CH264Filter.h"
#include "Codes.h"
#include "ElementaryRecording.h"
#include "PlaybackRecording.h"
#include "RecordingSink.h"
#include "WindowBuffer.h"

namespace {

const boost::posix_time::ptime kEpoch = boost::posix_time::from_time_t(0);
const std::string kStart("\0\0\1", 3);

// Crafted units by letter: in-band SPS, PPS, the first and a later IDR slice
// of a picture (first macroblock 0 and 1), two slices, SEI, access unit
// delimiter, a zero-length unit; the session's SPS and PPS.
const std::map<char, std::string> kUnits = {
    {'S', "\x67\x42\xc0\x1e\xaa"}, {'P', "\x68\xce\x38\x80"}, {'I', "\x65\x88\x84\x01"}, {'i', "\x65\x48\x84\x02"},
    {'p', "\x41\x9a\x01"},         {'q', "\x41\x9a\x02"},     {'E', "\x06\x05\x01"},     {'D', std::string("\x09\xf0", 2)},
    {'0', ""},                     {'s', "\x67\x4d\x40\x1f\xbb"}, {'t', "\x68\xee\x3c\x80"}};

std::string base64(const std::string& bytes)
{
    std::vector<char> out(AV_BASE64_SIZE(bytes.size()));
    av_base64_encode(out.data(), static_cast<int>(out.size()), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<int>(bytes.size()));
    return out.data();
}

const std::string kSessionSets = base64(kUnits.at('s')) + "," + base64(kUnits.at('t'));

std::string annexB(const std::string& letters)
{
    std::string out;
    for (char c : letters)
        out += kStart + kUnits.at(c);
    return out;
}

timeval secondsTime(int seconds)
{
    timeval t{};
    t.tv_sec = 1700000000 + seconds;
    t.tv_usec = 250000;
    return t;
}

// Feeds the letters' units one call each, call n at secondsTime(n); returns
// per call "" or "K:<letters>@<call>" / "P:<letters>@<call>" for a frame.
std::vector<std::string> run(CH264Filter& filter, const std::string& letters,
                             const std::map<std::string, std::string>& names)
{
    std::vector<std::string> got;
    for (std::size_t n = 0; n < letters.size(); ++n) {
        const std::string& unit = kUnits.at(letters[n]);
        int consumed = -7;
        filter.flags() = 0;
        FramePtr frame = filter.process(unit.data(), static_cast<int>(unit.size()), consumed,
                                        secondsTime(static_cast<int>(n)));
        EXPECT_EQ(consumed, static_cast<int>(unit.size())) << "call " << n;
        if (!frame) {
            EXPECT_EQ(filter.flags() & PROGRESS_ALLOCATED, 0);
            EXPECT_EQ(filter.flags() & (PROGRESS_START | PROGRESS_END), PROGRESS_START | PROGRESS_END);
            got.push_back("");
            continue;
        }
        EXPECT_EQ(filter.flags(), PROGRESS_FRAME);
        EXPECT_EQ(frame->type(), CODEC_H264);
        const std::string bytes(reinterpret_cast<const char*>(frame->data()), frame->length());
        const auto name = names.find(bytes);
        int at = -1;
        for (int s = 0; s <= static_cast<int>(n); ++s)
            if (frame->time() == kEpoch + boost::posix_time::seconds(secondsTime(s).tv_sec) +
                                     boost::posix_time::microseconds(secondsTime(s).tv_usec))
                at = s;
        got.push_back(std::string(frame->kind() == FRAME_KEY ? "K:" : frame->kind() == FRAME_PREDICTED ? "P:" : "?:") +
                      (name == names.end() ? std::string("?") : name->second) + "@" + std::to_string(at));
    }
    return got;
}

struct TableCase {
    const char* name;
    bool sessionSets;
    const char* units;
    std::vector<std::string> expected;  // per call
    CH264Filter::H264ParserState state;
};

TEST(H264Filter, TransitionTableCases)
{
    const std::vector<TableCase> cases = {
        {"in-band headers, IDR, two slices", false, "SPIpq", {"", "", "", "K:SPI@0", "P:p@3"}, CH264Filter::DIFF},
        {"IDR first with the session's sets", true, "Ip", {"", "K:stI@0"}, CH264Filter::DIFF},
        {"IDR first without sets is dropped", false, "Ip", {"", ""}, CH264Filter::UNKNOWN},
        {"SEI and delimiter change nothing", false, "SEPDIEp", {"", "", "", "", "", "", "K:SPI@0"}, CH264Filter::DIFF},
        {"PPS in IDR and DIFF is ignored", false, "SPIPpPq", {"", "", "", "", "K:SPI@0", "", "P:p@4"},
         CH264Filter::DIFF},
        {"two IDR slices share the key frame", false, "SPIip", {"", "", "", "", "K:SPIi@0"}, CH264Filter::DIFF},
        {"new SPS after slices emits the last slice", false, "SPIpSPIp",
         {"", "", "", "K:SPI@0", "P:p@3", "", "", "K:SPI@4"}, CH264Filter::DIFF},
        {"new SPS in IDR emits the key frame", false, "SPISPIp", {"", "", "", "K:SPI@0", "", "", "K:SPI@3"},
         CH264Filter::DIFF},
        {"IDR after slices takes the session's sets", true, "SPIpIq", {"", "", "", "K:SPI@0", "P:p@3", "K:stI@4"},
         CH264Filter::DIFF},
        {"zero-length unit is dropped unread", false, "S0PI0p0q", {"", "", "", "", "", "K:SPI@0", "", "P:p@5"},
         CH264Filter::DIFF},
        {"slice before any SPS is dropped", false, "pSPIp", {"", "", "", "", "K:SPI@1"}, CH264Filter::DIFF},
        {"slice after a lone SPS resets", false, "SpIp", {"", "", "", ""}, CH264Filter::UNKNOWN},
        {"SPS twice restarts the sets", false, "SPSPIp", {"", "", "", "", "", "K:SPI@2"}, CH264Filter::DIFF},
        // IDR pictures in a row: each is a key frame of its own, led by the
        // session's sets where there are some.
        {"IDR pictures in a row with the session's sets", true, "SPIIIp",
         {"", "", "", "K:SPI@0", "K:stI@3", "K:stI@4"}, CH264Filter::DIFF},
        {"IDR pictures in a row without sets", false, "SPIIp", {"", "", "", "K:SPI@0", "K:I@3"}, CH264Filter::DIFF},
        {"IDR pictures of two slices in a row", true, "SPIiIip", {"", "", "", "", "K:SPIi@0", "", "K:stIi@4"},
         CH264Filter::DIFF},
        {"delimiter ends the key frame", true, "SPIDIp", {"", "", "", "K:SPI@0", "", "K:stI@4"}, CH264Filter::DIFF},
        {"delimiter ends the slice", false, "SPIpDq", {"", "", "", "K:SPI@0", "P:p@3", ""}, CH264Filter::DIFF},
        {"delimiter before any slice changes nothing", false, "SPDIp", {"", "", "", "", "K:SPI@0"},
         CH264Filter::DIFF},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        CH264Filter filter(0);
        if (c.sessionSets)
            filter.setSpropParameterSets(kSessionSets.c_str());
        std::map<std::string, std::string> names;
        for (const char* set : {"SPI", "SPIi", "stI", "stIi", "I", "p", "q"})
            names[annexB(set)] = set;
        EXPECT_EQ(run(filter, c.units, names), c.expected);
        EXPECT_EQ(filter.state(), c.state);
        EXPECT_EQ(filter.type(), CODEC_H264);
    }
}

TEST(H264Filter, SessionParameterSetsKeepThePreviousUnlessValid)
{
    const std::string sps = base64(kUnits.at('s')), pps = base64(kUnits.at('t'));
    const std::string other = base64(kUnits.at('S')) + "," + base64(kUnits.at('P'));
    struct Case {
        const char* name;
        std::string text;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"valid", sps + "," + pps, true},
        {"empty pieces skipped", ",," + sps + ",," + pps + ",", true},
        {"a third piece is not read", sps + "," + pps + ",!!", true},
        {"no comma", sps + pps, false},
        {"empty", "", false},
        {"only commas", ",,,", false},
        {"invalid base64", "@@@@," + pps, false},
        {"too short to decode", "Z," + pps, false},
        {"SPS piece is a PPS", pps + "," + pps, false},
        {"PPS piece is an IDR slice", sps + "," + base64(kUnits.at('I')), false},
    };
    std::map<std::string, std::string> names = {{annexB("stI"), "new"}, {annexB("SPI"), "old"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With no sets before: taken or still none.
        CH264Filter fresh(0);
        fresh.setSpropParameterSets(c.text.c_str());
        EXPECT_EQ(fresh.hasParameterSets(), c.taken);
        // With sets before: replaced or kept.
        CH264Filter filter(0);
        filter.setSpropParameterSets(other.c_str());
        filter.setSpropParameterSets(c.text.c_str());
        EXPECT_EQ(run(filter, "Ip", names), (std::vector<std::string>{"", c.taken ? "K:new@0" : "K:old@0"}));
    }
    CH264Filter none(0);
    none.setSpropParameterSets(nullptr);
    EXPECT_FALSE(none.hasParameterSets());
}

TEST(H264Filter, DestructorReportsTheInstancesLeft)
{
    const int before = CH264Filter::instances();
    auto filter = boost::make_shared<CH264Filter>(5);
    EXPECT_EQ(CH264Filter::instances(), before + 1);
    testing::internal::CaptureStdout();
    filter.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CH264Filter Instances remain" + std::to_string(before) + "\n");
}

// Access unit of every NAL unit: a new one begins at a parameter set, SEI or
// delimiter after a slice, and at a slice whose first macroblock is 0 after a
// slice.
std::vector<int> accessUnits(const std::vector<std::string>& units)
{
    std::vector<int> au;
    int current = -1;
    bool lastWasSlice = true;
    for (const std::string& unit : units) {
        const int type = unit[0] & 0x1F;
        const bool slice = type == 1 || type == 5;
        const bool firstMb = slice && unit.size() > 1 && (static_cast<std::uint8_t>(unit[1]) & 0x80);
        if (lastWasSlice && (!slice || firstMb))
            ++current;
        lastWasSlice = slice;
        au.push_back(current);
    }
    return au;
}

std::atomic<int> complaints{0};

// Counts the decoder's errors instead of printing them.
void countComplaints(void*, int level, const char*, va_list)
{
    if (level <= AV_LOG_ERROR)
        ++complaints;
}

struct StreamCase {
    int slices;
    bool bframes;
};

class H264Stream : public testing::TestWithParam<StreamCase> {};

TEST_P(H264Stream, FramesDecodeToFfmpegsOwnPictures)
{
    ElementaryRecording::Shape shape;
    shape.slices = GetParam().slices;
    shape.bframes = GetParam().bframes;
    const std::string path = ElementaryRecording::make(shape);
    const std::vector<std::string> oracle = PlaybackRecording::oracle(path);
    ASSERT_EQ(oracle.size(), static_cast<std::size_t>(shape.frames));
    std::vector<std::string> units = ElementaryRecording::nalUnits(ElementaryRecording::read(path));
    // A repeated SPS at the end brings out the last slice, as a camera's next
    // key picture would.
    units.push_back(units.front());
    ASSERT_EQ(units.front()[0] & 0x1F, 7);
    const std::vector<int> au = accessUnits(units);
    auto auTime = [](int n) {
        timeval t{};
        t.tv_sec = 1800000000 + n / 25;
        t.tv_usec = (n % 25) * 40000;
        return t;
    };

    // Directly: kinds and times.
    CH264Filter filter(0);
    std::vector<FramePtr> direct;
    std::vector<int> startAu;
    int keys = 0;
    for (std::size_t n = 0; n < units.size(); ++n) {
        int consumed = 0;
        filter.flags() = 0;
        FramePtr frame = filter.process(units[n].data(), static_cast<int>(units[n].size()), consumed, auTime(au[n]));
        if (frame)
            direct.push_back(frame);
    }
    // Every frame begins with the start code of one unit; find the access
    // unit of its first unit by its bytes.
    std::size_t next = 0;
    for (const FramePtr& frame : direct) {
        const std::string bytes(reinterpret_cast<const char*>(frame->data()), frame->length());
        ASSERT_EQ(bytes.compare(0, 3, kStart), 0);
        const int type = bytes[3] & 0x1F;
        while (next < units.size() && bytes.compare(3, units[next].size(), units[next]) != 0)
            ++next;
        ASSERT_LT(next, units.size());
        EXPECT_EQ(frame->kind(), type == 7 ? FRAME_KEY : FRAME_PREDICTED);
        const timeval t = auTime(au[next]);
        EXPECT_EQ(frame->time(), kEpoch + boost::posix_time::seconds(t.tv_sec) + boost::posix_time::microseconds(t.tv_usec));
        keys += type == 7;
        ++next;
    }
    EXPECT_EQ(keys, (shape.frames + shape.gop - 1) / shape.gop);

    // Through a window buffer, one unit a chunk as the RTSP sink stores them.
    WindowBuffer buffer(4096, 4096);
    auto sink = boost::make_shared<RecordingSink>();
    buffer.setFrameSink(sink);
    buffer.setFilter(boost::make_shared<CH264Filter>(0));
    for (std::size_t n = 0; n < units.size(); ++n)
        ASSERT_EQ(buffer.AddData(nullptr, units[n].data(), static_cast<int>(units[n].size()), auTime(au[n])), 1);
    const std::vector<FramePtr> buffered = sink->frames();
    ASSERT_EQ(buffered.size(), direct.size());
    for (std::size_t i = 0; i < buffered.size(); ++i) {
        ASSERT_EQ(buffered[i]->length(), direct[i]->length());
        EXPECT_EQ(0, std::memcmp(buffered[i]->data(), direct[i]->data(), direct[i]->length()));
        EXPECT_EQ(buffered[i]->kind(), direct[i]->kind());
        // A frame keeps its own units' time, not that of the unit after it.
        EXPECT_EQ(buffered[i]->time(), direct[i]->time()) << i;
    }

    // One slice a frame: the decoder takes them as parts of pictures when told
    // so (it conceals and complains at each slice boundary, yet the pictures
    // come out exact).
    av_log_set_callback(countComplaints);
    EXPECT_EQ(ElementaryRecording::decode(buffered, true, true), oracle);
    av_log_set_callback(av_log_default_callback);
    // Or the slices that share a capture time joined into one packet: whole
    // pictures, decoded without the flag and without a complaint.
    std::vector<FramePtr> joined;
    for (const FramePtr& frame : direct) {
        if (joined.empty() || joined.back()->time() != frame->time()) {
            joined.push_back(frame);
            continue;
        }
        FramePtr both = Frame::Create(joined.back()->length() + frame->length());
        both->Append(joined.back()->data(), joined.back()->length());
        both->Append(frame->data(), frame->length());
        both->setTime(frame->time());
        both->setKind(joined.back()->kind());
        joined.back() = both;
    }
    EXPECT_EQ(joined.size(), oracle.size());
    complaints = 0;
    av_log_set_callback(countComplaints);
    EXPECT_EQ(ElementaryRecording::decode(joined, true, false), oracle);
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(complaints, 0);
    if (shape.slices > 1) {
        // Without either, every slice passes for a whole picture.
        av_log_set_callback(countComplaints);
        EXPECT_NE(ElementaryRecording::decode(buffered, true, false), oracle);
        av_log_set_callback(av_log_default_callback);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, H264Stream,
                         testing::Values(StreamCase{1, false}, StreamCase{1, true}, StreamCase{4, false},
                                         StreamCase{4, true}),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.slices > 1 ? "Slices4" : "Slice1") +
                                    (info.param.bframes ? "BFrames" : "NoBFrames");
                         });

}  // namespace
