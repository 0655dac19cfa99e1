#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CArchiveFilter_V2.h"
#include "FilterFeeder.h"

namespace {

std::string part(const std::string& payload, const std::string& type = "image/h264",
                 const std::string& time = "1000", const std::string& boundary = "--myboundary",
                 const std::string& length = "")
{
    return boundary + "\r\nContent-Time: " + time + "\r\nContent-Next: 0\r\nContent-Type: " + type +
           "\r\nContent-Length: " + (length.empty() ? std::to_string(payload.size()) : length) + "\r\n\r\n" +
           payload;
}

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

struct Cut {
    FramePtr frame;
    int consumed = -1;
    int flags = 0;
};

Cut cutOnce(const std::string& data)
{
    CArchiveFilter_V2 filter("\r\n\r\n");
    Cut c;
    c.frame = filter.process(data.data(), static_cast<int>(data.size()), c.consumed, timeval{});
    c.flags = filter.flags();
    return c;
}

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

}  // namespace

TEST(ArchiveFilter, KindAndTypeRules)
{
    struct Case {
        std::string type;
        std::string payload;
        int codec;
        int kind;
    } cases[] = {
        {"image/h264", bytes({0, 0, 1, 0x67, 0x42}), 4, 2},
        {"image/h264", bytes({0, 0, 1, 0x41, 0x9A}), 4, 3},
        {"image/h264", bytes({0, 0, 1, 0x27}), 4, 2},  // low five bits 7
        {"image/h264", bytes({0, 0, 1}), 4, 2},        // too short to test
        {"image/mpeg4", bytes({0, 0, 1, 0xB6, 0x00}), 3, 2},
        {"image/mpeg4", bytes({0, 0, 1, 0xB6, 0x40}), 3, 3},
        {"image/mpeg4", bytes({0, 0, 1, 0xB6, 0x80}), 3, 4},
        {"image/mpeg4", bytes({0, 0, 1, 0xB6, 0xC0}), 3, 0},
        {"image/mpeg4", bytes({0, 0, 1, 0xB0, 0x01}), 3, 2},
        {"image/mpeg4", bytes({0, 0, 1, 0xB6}), 3, 2},  // too short to test
        {"image/jpeg", bytes({0xFF, 0xD8}), 2, 2},
        {"audio/G711", "abc", 5, 9},
        {"audio/G726", "abc", 6, 10},
        {"audio/LPCM", "abc", 7, 11},
        {"image/H264", bytes({0, 0, 1, 0x41}), 2, 2},  // compared exactly
        {"", "x", 2, 2},
    };
    for (const Case& c : cases) {
        std::string data = part(c.payload, c.type);
        Cut cut = cutOnce(data);
        ASSERT_TRUE(cut.frame) << c.type;
        EXPECT_EQ(cut.flags, 31);
        EXPECT_EQ(cut.consumed, static_cast<int>(data.size()));
        EXPECT_EQ(cut.frame->type(), c.codec) << c.type;
        EXPECT_EQ(cut.frame->kind(), c.kind) << c.type << " " << c.payload.size();
        EXPECT_EQ(cut.frame->length(), static_cast<int>(c.payload.size()));
        EXPECT_EQ(std::memcmp(cut.frame->data(), c.payload.data(), c.payload.size()), 0);
        EXPECT_EQ(cut.frame->time(), kEpoch + boost::posix_time::seconds(1));
    }
}

TEST(ArchiveFilter, StreamShapes)
{
    // The type line followed by another line before Content-Length: type 2.
    std::string extra = "--myboundary\r\nContent-Time: 5\r\nContent-Next: 0\r\nContent-Type: image/h264\r\n"
                        "X: y\r\nContent-Length: 1\r\n\r\nZ";
    Cut c = cutOnce(extra);
    ASSERT_TRUE(c.frame);
    EXPECT_EQ(c.frame->type(), 2);

    // End of recording: kind 6, empty payload, type from its type line.
    c = cutOnce(part("", "image/mpeg4", "2000", "--myEndOfFile"));
    ASSERT_TRUE(c.frame);
    EXPECT_EQ(c.frame->kind(), 6);
    EXPECT_EQ(c.frame->size(), 0);
    EXPECT_EQ(c.frame->type(), 3);

    // Junk before the boundary is consumed with the part.
    std::string junk = "abc" + part("12345");
    c = cutOnce(junk);
    ASSERT_TRUE(c.frame);
    EXPECT_EQ(c.consumed, static_cast<int>(junk.size()));

    // The earliest boundary wins, whatever its text: an --ipcamera part in
    // front of a --myboundary part comes out first, and alone.
    std::string ip = part("AAAA", "image/jpeg", "1", "--ipcamera");
    std::string my = part("BBBB", "image/jpeg", "2");
    c = cutOnce(ip + my);
    ASSERT_TRUE(c.frame);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.frame->data()), 4), "AAAA");
    EXPECT_EQ(c.consumed, static_cast<int>(ip.size()));
}

// Parts come out in stream order whatever boundary text each has, however the
// stream is cut into chunks: the end marker behind "--ipcamera" parts does not
// swallow them.
TEST(ArchiveFilter, MixedBoundariesComeOutInStreamOrder)
{
    struct Stream {
        const char* name;
        std::vector<std::string> boundaries;  // of the parts, in order
    };
    const std::string ipcamera = "--ipcamera", my = "--myboundary", end = "--myEndOfFile";
    std::vector<std::string> manyIpcamera(2000, ipcamera);
    manyIpcamera.push_back(end);
    const Stream streams[] = {
        {"ipcamera parts, then the end", {ipcamera, ipcamera, ipcamera, ipcamera, ipcamera, end}},
        {"thousands of ipcamera parts, then the end", manyIpcamera},
        {"kinds mixed", {ipcamera, my, ipcamera, ipcamera, my, my, ipcamera, end}},
        {"end first", {end, my, ipcamera}},
    };
    std::mt19937 rng(13);
    for (const Stream& stream : streams) {
        std::string bytes;
        std::vector<std::string> payloads;
        for (std::size_t i = 0; i < stream.boundaries.size(); ++i) {
            const bool last = stream.boundaries[i] == end;
            payloads.push_back(last ? "" : "p" + std::to_string(i));
            // Audio and pictures, with the line end the server puts after a payload.
            bytes += part(payloads.back(), i % 3 == 0 ? "audio/G711" : "image/jpeg", std::to_string(1000 + i),
                          stream.boundaries[i]) + "\r\n";
        }
        for (int delivery = 0; delivery < 4; ++delivery) {
            SCOPED_TRACE(std::string(stream.name) + (delivery == 0 ? ", one chunk" : ", random chunks"));
            CArchiveFilter_V2 filter("\r\n\r\n");
            FilterFeeder feed(filter);
            if (delivery == 0) {
                feed.add(bytes);
            } else {
                std::size_t at = 0;
                while (at < bytes.size()) {
                    const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + rng() % 97);
                    feed.add(bytes.data() + at, n);
                    at += n;
                }
            }
            feed.add("", 0);
            ASSERT_EQ(feed.frames.size(), payloads.size());
            EXPECT_EQ(feed.dropped, 0u);
            for (std::size_t i = 0; i < payloads.size(); ++i) {
                const FramePtr& f = feed.frames[i];
                EXPECT_EQ(std::string(reinterpret_cast<char*>(f->data()), static_cast<std::size_t>(f->length())),
                          payloads[i]);
                EXPECT_EQ(f->time(), kEpoch + boost::posix_time::milliseconds(1000 + static_cast<int>(i)));
                EXPECT_EQ(f->kind() == FRAME_END_OF_FILE, stream.boundaries[i] == end) << i;
            }
        }
    }
}

TEST(ArchiveFilter, IncompleteThenComplete)
{
    std::string whole = part(bytes({0, 0, 1, 0x67, 0x42}));
    CArchiveFilter_V2 filter("\r\n\r\n");
    int consumed = -1;
    FramePtr f = filter.process(whole.data(), static_cast<int>(whole.size() - 1), consumed, timeval{});
    EXPECT_FALSE(f);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(filter.flags(), 1);  // started, waiting for more
    EXPECT_EQ(filter.pendingLength(), static_cast<long long>(whole.size()));  // the whole part, declared
    f = filter.process(whole.data(), static_cast<int>(whole.size()), consumed, timeval{});
    ASSERT_TRUE(f);
    EXPECT_EQ(consumed, static_cast<int>(whole.size()));
    EXPECT_EQ(filter.flags(), 31);
    EXPECT_EQ(filter.pendingLength(), -1);
    filter.flags() = 0;
    // Two parts at once: one per call.
    std::string two = part("first") + part("second!", "image/jpeg", "3000");
    f = filter.process(two.data(), static_cast<int>(two.size()), consumed, timeval{});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->length(), 5);
    filter.flags() = 0;
    f = filter.process(two.data() + consumed, static_cast<int>(two.size()) - consumed, consumed, timeval{});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->length(), 7);
    EXPECT_EQ(f->time(), kEpoch + boost::posix_time::seconds(3));
}

TEST(ArchiveFilter, PendingLengthOnlyOnceTheHeaderIsComplete)
{
    const std::string whole = "xyz" + part(std::string(1000, 'p'));
    const std::size_t header = whole.size() - 1000;
    CArchiveFilter_V2 filter("\r\n\r\n");
    int consumed = 0;
    filter.process(whole.data(), static_cast<int>(header - 3), consumed, timeval{});
    EXPECT_EQ(filter.flags(), 1);
    EXPECT_EQ(filter.pendingLength(), -1);  // length line not read yet
    filter.process(whole.data(), static_cast<int>(header + 10), consumed, timeval{});
    EXPECT_EQ(filter.pendingLength(), static_cast<long long>(whole.size()));  // junk in front counted
    filter.flags() = 0;  // the buffer moved on
    EXPECT_EQ(filter.pendingLength(), -1);
}

TEST(ArchiveFilter, TimeValues)
{
    using boost::posix_time::ptime;
    struct Case {
        std::string text;
        ptime expect;
    } cases[] = {
        {"1000", kEpoch + boost::posix_time::seconds(1)},
        {"", kEpoch},
        {"abc", kEpoch},
        {"1500xyz", kEpoch + boost::posix_time::milliseconds(1500)},
        {"-1000", kEpoch - boost::posix_time::seconds(1)},
        {"1700000000123", kEpoch + boost::posix_time::milliseconds(1700000000123LL)},
        {"9223372036854775807", ptime(boost::posix_time::not_a_date_time)},
        {"99999999999999999999999", ptime(boost::posix_time::not_a_date_time)},
        {"-9223372036854775808", ptime(boost::posix_time::not_a_date_time)},
    };
    for (const Case& c : cases) {
        Cut cut = cutOnce(part("p", "image/jpeg", c.text));
        ASSERT_TRUE(cut.frame) << c.text;
        EXPECT_EQ(cut.frame->time(), c.expect) << c.text;
    }
}

TEST(ArchiveFilter, BadLengths)
{
    // Alone, a part with a bad length gives nothing and consumes nothing.
    for (std::string length : {"-1", "junk", "2147483648", "9223372036854775808", "-9223372036854775809"}) {
        std::string data = part("payload", "image/jpeg", "1", "--myboundary", length);
        Cut c = cutOnce(data);
        EXPECT_FALSE(c.frame) << length;
        EXPECT_EQ(c.consumed, 0) << length;
        // Followed by a good part, it is skipped and the good part comes out.
        CArchiveFilter_V2 filter("\r\n\r\n");
        FilterFeeder feed(filter);
        feed.add(data + part("good", "image/jpeg", "2"));
        ASSERT_EQ(feed.frames.size(), 0u) << length;  // the skip ends the turn
        feed.add("", 0);
        ASSERT_EQ(feed.frames.size(), 1u) << length;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(feed.frames[0]->data()), 4), "good");
    }
    // A huge but well-formed length waits for its payload; it allocates nothing.
    Cut c = cutOnce(part("x", "image/jpeg", "1", "--myboundary", "2147483647"));
    EXPECT_FALSE(c.frame);
    EXPECT_EQ(c.consumed, 0);
    EXPECT_EQ(c.flags, 1);
}

TEST(ArchiveFilter, HeaderRunningIntoNextPart)
{
    // The first part lost its terminator: its header would run into the next
    // part's. It is skipped and the next part is cut whole.
    std::string broken = "--myboundary\r\nContent-Time: 1\r\nContent-Next: 0\r\nContent-Type: image/jpeg\r\n"
                         "Content-Length: 4\r\nAAAA";
    CArchiveFilter_V2 filter("\r\n\r\n");
    FilterFeeder feed(filter);
    feed.add(broken + part("BBBB", "image/jpeg", "2"));
    feed.add("", 0);
    ASSERT_EQ(feed.frames.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(feed.frames[0]->data()), 4), "BBBB");
    EXPECT_EQ(feed.frames[0]->time(), kEpoch + boost::posix_time::milliseconds(2));
}

TEST(ArchiveFilter, TerminatorIsCopied)
{
    std::string terminator = "\r\n\r\n";
    CArchiveFilter_V2 filter(terminator.c_str());
    terminator.assign(100, 'x');  // the source goes away or changes
    std::string data = part("abc");
    int consumed = 0;
    EXPECT_TRUE(filter.process(data.data(), static_cast<int>(data.size()), consumed, timeval{}));
}

TEST(ArchiveFilter, HeaderSplitAtEveryByte)
{
    std::string a = part(bytes({0, 0, 1, 0x67, 0x42, 0x11}), "image/h264", "1000");
    std::string b = part(bytes({0, 0, 1, 0x41, 0x9A}), "image/h264", "1040");
    std::string stream = a + "\r\n" + b + "\r\n";
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        CArchiveFilter_V2 filter("\r\n\r\n");
        FilterFeeder feed(filter);
        feed.add(stream.data(), split);
        feed.add(stream.data() + split, stream.size() - split);
        feed.add("", 0);
        ASSERT_EQ(feed.frames.size(), 2u) << split;
        EXPECT_EQ(feed.frames[0]->kind(), 2);
        EXPECT_EQ(feed.frames[1]->kind(), 3);
        EXPECT_EQ(feed.frames[1]->time(), kEpoch + boost::posix_time::milliseconds(1040));
    }
}

TEST(ArchiveFilter, JunkWithoutBoundaryStaysBounded)
{
    CArchiveFilter_V2 filter("\r\n\r\n");
    FilterFeeder feed(filter);
    std::mt19937 rng(7);
    std::string chunk(64 * 1024, '\0');
    for (int i = 0; i < 160; ++i) {  // 10 MiB
        for (char& ch : chunk)
            ch = static_cast<char>(rng() % 200);  // never forms "--"
        feed.add(chunk);
        EXPECT_LE(feed.waiting(), 256u + chunk.size());
    }
    EXPECT_TRUE(feed.frames.empty());
    // A part after the junk still comes through.
    feed.add(part("after", "image/jpeg"));
    feed.add("", 0);
    ASSERT_EQ(feed.frames.size(), 1u);
}

TEST(ArchiveFilter, HostileHeaderStartsDoNotPileUp)
{
    // Boundaries and a time line, then a header that never ends: the part is
    // dropped once the next boundary shows up, and the stream goes on.
    CArchiveFilter_V2 filter("\r\n\r\n");
    FilterFeeder feed(filter);
    std::string open = "--myboundary\r\nContent-Time: 1\r\nContent-Next: 0\r\n";
    feed.add(open);
    for (int i = 0; i < 100; ++i)
        feed.add(std::string(1000, 'q'));
    feed.add(part("ok", "image/jpeg", "9"));
    feed.add("", 0);
    ASSERT_EQ(feed.frames.size(), 1u);
    EXPECT_EQ(feed.frames[0]->length(), 2);
}

// Fields are found wherever they lie in the header: right behind each other,
// behind other lines of any length and behind near misses of their own names,
// up to the header's limit; a header past the limit is skipped. (A line
// between the type and the length would become part of the type.)
TEST(ArchiveFilter, FieldsFoundAnyDistanceApartWithinTheHeaderLimit)
{
    const std::string nearMiss = "Content-Tim Content-Time:Content-Lengt ";
    struct Case {
        std::size_t filler;
        bool cut;
    } cases[] = {
        {0, true}, {1, true}, {62, true}, {63, true}, {64, true}, {65, true}, {500, true},
        {3000, true}, {CArchiveFilter_V2::kMaxHeader / 4, false},  // four fillers in all
    };
    for (const Case& c : cases) {
        const std::string filler = c.filler ? "X: " + std::string(c.filler, 'f') + nearMiss + "\r\n" : "";
        const auto header = [&](const char* length) {
            return "--myboundary\r\n" + filler + "Content-Time: 7\r\n" + filler + "Content-Next: 0\r\n" + filler +
                   "Content-Type: audio/G711\r\nContent-Length: " + length + "\r\n" + filler + "\r\n";
        };
        // An empty part whose terminator ends the bytes offered.
        const std::string empty = header("0");
        int consumed = 0;
        CArchiveFilter_V2 alone("\r\n\r\n");
        EXPECT_EQ(bool(alone.process(empty.data(), static_cast<int>(empty.size()), consumed, timeval{})), c.cut)
            << c.filler;

        const std::string stream = header("3") + "abc" + part("next", "image/jpeg", "8");
        for (std::size_t chunk : {stream.size(), std::size_t(7)}) {
            CArchiveFilter_V2 filter("\r\n\r\n");
            FilterFeeder feed(filter, false);
            for (std::size_t pos = 0; pos < stream.size(); pos += chunk)
                feed.add(stream.data() + pos, std::min(chunk, stream.size() - pos));
            feed.add("", 0);
            ASSERT_EQ(feed.frames.size(), c.cut ? 2u : 1u) << c.filler << " " << chunk;
            if (c.cut) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(feed.frames[0]->data()), 3), "abc") << c.filler;
                EXPECT_EQ(feed.frames[0]->time(), kEpoch + boost::posix_time::milliseconds(7)) << c.filler;
                EXPECT_EQ(feed.frames[0]->type(), 5) << c.filler;
            }
            EXPECT_EQ(std::string(reinterpret_cast<char*>(feed.frames.back()->data()), 4), "next") << c.filler;
        }
    }
}
