// The window buffer between a session and a player's frame sink: what it does
// with each answer of its filter, its trimming limits, time re-basing, and
// delivery through refusals of the sink, and the times of the pictures an
// H.264 filter hands on.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "ArchiveRecording.h"
#include "BufferErrorException.h"
#include "CArchiveFilter_V2.h"
#include "CH264Filter.h"
#include "RecordingSink.h"
#include "WindowBuffer.h"

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// A filter that answers from a script, one step per call; when the script is
// used up it answers "a frame has begun, more bytes needed".
class ScriptFilter : public IFilter {
public:
    enum What { FRAME, FRAME_WITHOUT_RESULT, DROP, START, NONE };
    struct Step {
        What what;
        int consumed = 0;
        long long pending = -1;  // declared length while START
    };

    explicit ScriptFilter(std::deque<Step> steps = {}) : steps_(std::move(steps)) {}

    FramePtr process(const char* bytes, int count, int& consumed, timeval time) override
    {
        seen.assign(bytes, static_cast<std::size_t>(count));
        times.push_back(time);
        if (during)
            during(bytes, count);
        Step step{START};
        if (!steps_.empty()) {
            step = steps_.front();
            steps_.pop_front();
        }
        pending_ = -1;
        consumed = step.consumed;
        switch (step.what) {
        case FRAME: {
            flags_ = PROGRESS_FRAME;
            FramePtr f = Frame::Create(step.consumed);
            f->Append(bytes, step.consumed);
            f->setTime(kEpoch + boost::posix_time::seconds(7));
            return f;
        }
        case FRAME_WITHOUT_RESULT:
            flags_ = PROGRESS_FRAME;
            return {};
        case DROP:
            flags_ |= PROGRESS_START | PROGRESS_END;
            return {};
        case START:
            flags_ |= PROGRESS_START;
            pending_ = step.pending;
            consumed = 0;
            return {};
        case NONE:
            consumed = 0;
            return {};
        }
        return {};
    }
    long long pendingLength() const override { return pending_; }

    std::string seen;  // the bytes offered by the last call
    std::vector<timeval> times;
    // Runs inside every call, with the bytes offered.
    std::function<void(const char*, int)> during;

private:
    std::deque<Step> steps_;
    long long pending_ = -1;
};

std::string filled(std::size_t n, char from = 'a')
{
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(from + i % 23);
    return s;
}

struct Fixture {
    explicit Fixture(std::deque<ScriptFilter::Step> steps = {}, int capacity = 131072, int growth = 131072)
        : filter(new ScriptFilter(std::move(steps))), buffer(capacity, growth)
    {
        buffer.setFilter(filter);
        buffer.setFrameSink(sink);
    }
    int add(const std::string& bytes, timeval time = {})
    {
        boost::posix_time::ptime last;
        return buffer.AddData(&last, bytes.data(), static_cast<int>(bytes.size()), time);
    }
    boost::shared_ptr<ScriptFilter> filter;
    boost::shared_ptr<RecordingSink> sink = boost::make_shared<RecordingSink>();
    WindowBuffer buffer;
};

std::string nal(int type)
{
    return std::string("\x00\x00\x01", 3) + static_cast<char>(type);
}

std::string archivePart(std::int64_t timeMs, const std::string& payload)
{
    ArchivePart p;
    p.timeMs = timeMs;
    p.contentType = "image/h264";
    p.payload = payload;
    return ArchiveRecording::part(p, timeMs + 40);
}

}  // namespace

TEST(WindowBuffer, FilterAnswers)
{
    using S = ScriptFilter::Step;
    const int MiB = 1048576;
    struct Case {
        const char* name;
        int stored;
        std::deque<S> steps;
        int frames;
        int left;
    } cases[] = {
        {"frame, then the rest waits", 100, {{ScriptFilter::FRAME, 40}}, 1, 60},
        {"two frames in one chunk", 100, {{ScriptFilter::FRAME, 40}, {ScriptFilter::FRAME, 50}}, 2, 10},
        {"frame consuming everything", 50, {{ScriptFilter::FRAME, 50}}, 1, 0},
        {"drops go on while bytes remain", 100, {{ScriptFilter::DROP, 30}, {ScriptFilter::DROP, 30}, {ScriptFilter::FRAME, 20}}, 1, 20},
        {"drop without progress ends the call", 100, {{ScriptFilter::DROP, 0}}, 0, 100},
        {"negative consumed count is ignored", 100, {{ScriptFilter::DROP, -5}}, 0, 100},
        {"frame flags without a frame", 100, {{ScriptFilter::FRAME_WITHOUT_RESULT, 40}}, 0, 100},
        {"no start: 256 bytes kept", 256, {{ScriptFilter::NONE}}, 0, 256},
        {"no start: 257 bytes trimmed", 257, {{ScriptFilter::NONE}}, 0, 255},
        {"no start: 300 bytes trimmed", 300, {{ScriptFilter::NONE}}, 0, 255},
        {"begun frame of 1 MiB kept", MiB, {{ScriptFilter::START}}, 0, MiB},
        {"begun frame over 1 MiB trimmed", MiB + 1, {{ScriptFilter::START}}, 0, 256},
        {"declared 3 MiB waits", 2 * MiB, {{ScriptFilter::START, 0, 3LL * MiB}}, 0, 2 * MiB},
        {"declared 16 MiB waits", 2 * MiB, {{ScriptFilter::START, 0, 16LL * MiB}}, 0, 2 * MiB},
        {"declared over 16 MiB trimmed", 2 * MiB, {{ScriptFilter::START, 0, 16LL * MiB + 1}}, 0, 256},
        {"declared length already passed trimmed", 2 * MiB, {{ScriptFilter::START, 0, MiB}}, 0, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.steps);
        const std::string bytes = filled(static_cast<std::size_t>(c.stored));
        EXPECT_EQ(f.add(bytes), 1);
        EXPECT_EQ(static_cast<int>(f.sink->frames().size()), c.frames);
        EXPECT_EQ(f.buffer.available(), c.left);
        // What is left is the end of the stream, in place.
        f.add("");
        EXPECT_EQ(f.filter->seen, bytes.substr(bytes.size() - static_cast<std::size_t>(c.left)));
    }
}

TEST(WindowBuffer, DeliveredFramesCarryTheirBytes)
{
    Fixture f({{ScriptFilter::FRAME, 3}, {ScriptFilter::DROP, 2}, {ScriptFilter::FRAME, 4}});
    EXPECT_EQ(f.add("abcdefghijk"), 1);
    const auto frames = f.sink->frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frames[0]->data()), 3), "abc");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frames[1]->data()), 4), "fghi");
    EXPECT_EQ(f.buffer.available(), 2);
}

TEST(WindowBuffer, OverrunEmptiesThenThrowsAndTheBufferStaysUsable)
{
    Fixture f({{ScriptFilter::DROP, 101}, {ScriptFilter::FRAME, 5}});
    EXPECT_THROW(f.add(filled(100)), BufferErrorException);
    EXPECT_EQ(f.buffer.available(), 0);
    EXPECT_EQ(f.filter->flags(), 0);
    EXPECT_EQ(f.add("12345"), 1);
    ASSERT_EQ(f.sink->frames().size(), 1u);
    EXPECT_EQ(f.buffer.available(), 0);

    WindowBuffer direct(64, 64);
    direct.setFilter(f.filter);
    boost::posix_time::ptime last;
    direct.AddData(&last, "0123456789", 10, timeval{});
    direct.Update(-1);
    EXPECT_EQ(direct.available(), 10);
    direct.Update(3);
    EXPECT_EQ(direct.available(), 7);
    direct.Update(7);  // exactly what is left: empty
    EXPECT_EQ(direct.available(), 0);
    direct.AddData(&last, "0123456789", 10, timeval{});
    EXPECT_THROW(direct.Update(11), BufferErrorException);
    EXPECT_EQ(direct.available(), 0);
}

TEST(WindowBuffer, GrowsOnlyWhenCompactingIsNotEnough)
{
    Fixture f({{ScriptFilter::DROP, 30}}, 100, 100);
    std::string all = filled(60, 'A');
    f.add(all);
    EXPECT_EQ(f.buffer.available(), 30);
    const std::string second = filled(60, 'a');
    f.add(second);  // 30 waiting + 60 fit after moving to the front
    EXPECT_EQ(f.buffer.capacity(), 100);
    EXPECT_EQ(f.buffer.available(), 90);
    const std::string third = filled(20, '0');
    f.add(third);
    EXPECT_GE(f.buffer.capacity(), 110);
    EXPECT_EQ(f.buffer.available(), 110);
    EXPECT_EQ(f.filter->seen, all.substr(30) + second + third);
}

TEST(WindowBuffer, WithoutFilterOrSinkOrBytes)
{
    // No filter: the chunk is dropped and nothing is called.
    WindowBuffer bare(16, 16);
    const auto sink = boost::make_shared<RecordingSink>();
    bare.setFrameSink(sink);
    boost::posix_time::ptime last;
    EXPECT_EQ(bare.AddData(&last, "abc", 3, timeval{}), 1);
    EXPECT_EQ(bare.available(), 0);
    EXPECT_EQ(bare.AddDataBlock("abc", 3, timeval{}), kEpoch);
    EXPECT_FALSE(bare.popFrame());
    EXPECT_EQ(bare.frameCount(), 0);
    EXPECT_EQ(bare.getBlock(), nullptr);
    EXPECT_FALSE(bare.getEvent());

    // Negative length or no data: nothing stored.
    Fixture f;
    EXPECT_EQ(f.buffer.AddData(&last, "abc", -3, timeval{}), 1);
    EXPECT_EQ(f.buffer.AddData(&last, nullptr, 3, timeval{}), 1);
    EXPECT_EQ(f.buffer.available(), 0);

    // No sink: the complete frame stays stored until a sink is there.
    const std::string part = archivePart(1000, nal(0x67) + "xyz");
    WindowBuffer buffer(64, 64);
    buffer.setFilter(FilterPtr(new CArchiveFilter_V2("\r\n\r\n")));
    EXPECT_EQ(buffer.AddData(&last, part.data(), static_cast<int>(part.size()), timeval{}), 1);
    EXPECT_EQ(buffer.available(), static_cast<int>(part.size()));
    EXPECT_EQ(last, kEpoch);
    buffer.setFrameSink(sink);
    EXPECT_EQ(buffer.AddData(&last, "", 0, timeval{}), 1);
    ASSERT_EQ(sink->frames().size(), 1u);
    EXPECT_EQ(last, kEpoch + boost::posix_time::seconds(1));
    EXPECT_EQ(buffer.available(), 2);
}

TEST(WindowBuffer, ResetForgetsTheFiltersProgress)
{
    // A frame completed without a sink leaves the flags at "frame"; after a
    // reset the next, incomplete bytes must not pass for a frame.
    Fixture f({{ScriptFilter::FRAME, 5}, {ScriptFilter::START}});
    f.buffer.setFrameSink(FrameSinkPtr());
    f.add("12345");
    EXPECT_EQ(f.filter->flags(), PROGRESS_FRAME);
    f.buffer.reset();
    EXPECT_EQ(f.filter->flags(), 0);
    f.buffer.setFrameSink(f.sink);
    EXPECT_EQ(f.add("123"), 1);
    EXPECT_TRUE(f.sink->frames().empty());
    EXPECT_EQ(f.buffer.available(), 3);
}

TEST(WindowBuffer, TimesAreRebasedOntoTheClock)
{
    using namespace std::chrono;
    const auto micros = [] {
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    };
    Fixture f({{ScriptFilter::FRAME, 1}, {ScriptFilter::FRAME, 1}, {ScriptFilter::FRAME, 1}, {ScriptFilter::FRAME, 1},
               {ScriptFilter::FRAME, 1}, {ScriptFilter::FRAME, 1}});
    // Times ahead of the clock keep their offset (none yet).
    const std::int64_t ahead = micros() + 3600LL * 1000000;
    timeval t{};
    IAbstractBuffer::toTimeval(ahead, &t);
    f.add("a", t);
    IAbstractBuffer::toTimeval(ahead + 1000000, &t);
    f.add("b", t);
    ASSERT_EQ(f.filter->times.size(), 2u);
    EXPECT_EQ(IAbstractBuffer::toMicroseconds(&f.filter->times[0]), ahead);
    EXPECT_EQ(IAbstractBuffer::toMicroseconds(&f.filter->times[1]), ahead + 1000000);
    // A given time of 1 ms or more becomes the frame's time, as given.
    auto frames = f.sink->frames();
    EXPECT_EQ(frames[1]->time(), kEpoch + boost::posix_time::microseconds(ahead + 1000000));

    // A time in the past moves to the present, and so does any time after a resync.
    const std::int64_t before = micros();
    timeval zero{};
    f.add("c", zero);
    f.buffer.resyncTime();
    IAbstractBuffer::toTimeval(ahead + 7200LL * 1000000, &t);
    f.add("d", t);
    const std::int64_t after = micros();
    for (std::size_t i : {2u, 3u}) {
        EXPECT_GE(IAbstractBuffer::toMicroseconds(&f.filter->times[i]), before) << i;
        EXPECT_LE(IAbstractBuffer::toMicroseconds(&f.filter->times[i]), after) << i;
    }
    // Given time 0 (and anything under 1 ms) leaves the filter's time.
    timeval tiny{0, 999};
    f.add("e", tiny);
    frames = f.sink->frames();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[2]->time(), kEpoch + boost::posix_time::seconds(7));
    EXPECT_EQ(frames[4]->time(), kEpoch + boost::posix_time::seconds(7));
    timeval one{0, 1000};
    f.add("f", one);
    EXPECT_EQ(f.sink->frames().back()->time(), kEpoch + boost::posix_time::milliseconds(1));
}

// The H.264 filter hands a picture on when the next unit comes: the picture
// keeps the time its own units came with (the camera's), not the next
// unit's, whether the times lie behind the clock (re-based for the filter)
// or ahead of it.
TEST(WindowBuffer, AnH264PictureHandedOnByTheNextUnitKeepsItsOwnTime)
{
    using namespace std::chrono;
    const std::int64_t now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    constexpr std::int64_t kPictureUs = 40000;
    for (const std::int64_t start : {now - std::int64_t{2000000}, now + std::int64_t{3600} * 1000000}) {
        WindowBuffer buffer(131072, 131072);
        auto sink = boost::make_shared<RecordingSink>();
        buffer.setFilter(boost::make_shared<CH264Filter>(0));
        buffer.setFrameSink(sink);
        // SPS, PPS and an IDR slice of the first picture, then one slice
        // for each of three more.
        const std::vector<std::pair<std::string, int>> units = {
            {std::string("\x67\x42\xc0\x1e\xaa"), 0}, {std::string("\x68\xce\x38\x80"), 0},
            {std::string("\x65\x88\x84\x01"), 0},     {std::string("\x41\x9a\x01"), 1},
            {std::string("\x41\x9a\x02"), 2},          {std::string("\x41\x9a\x03"), 3}};
        for (const auto& unit : units) {
            timeval t{};
            IAbstractBuffer::toTimeval(start + unit.second * kPictureUs, &t);
            buffer.AddDataBlock(unit.first.data(), static_cast<int>(unit.first.size()), t);
        }
        const auto frames = sink->frames();
        ASSERT_EQ(frames.size(), 3u) << start;
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i]->time(), kEpoch + boost::posix_time::microseconds(start + i * kPictureUs))
                << "picture " << i << (start < now ? " behind" : " ahead of") << " the clock";
    }
}

TEST(WindowBuffer, TimevalConversions)
{
    timeval t{};
    IAbstractBuffer::toTimeval(-1500000, &t);
    EXPECT_EQ(t.tv_sec, -1);
    EXPECT_EQ(t.tv_usec, -500000);
    EXPECT_EQ(IAbstractBuffer::toMicroseconds(&t), -1500000);
    timeval u{12, 345678};
    EXPECT_EQ(IAbstractBuffer::toMicroseconds(&u), 12345678);
}

namespace {

struct Stream {
    std::vector<std::string> payloads;
    std::string bytes;
};

// Parts of assorted sizes, one of them a 4 MiB key frame.
Stream archiveStream(unsigned seed, std::size_t count, bool large)
{
    std::mt19937 rng(seed);
    Stream s;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t n = large && i == count / 2 ? (4u << 20) : 1 + rng() % 3000;
        std::string payload = filled(n, static_cast<char>('A' + i % 20));
        payload[0] = 0;
        payload[1] = 0;
        if (n > 2)
            payload[2] = 1;
        s.bytes += archivePart(1700000000000LL + static_cast<std::int64_t>(i) * 40, payload);
        s.payloads.push_back(std::move(payload));
    }
    return s;
}

// Feeds the stream in random chunks the way the archive session does: a
// refused chunk is offered again until it is taken.
void feed(WindowBuffer& buffer, const std::string& bytes, std::mt19937& rng, std::size_t largest, bool block)
{
    std::uniform_int_distribution<std::size_t> size(1, largest);
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t n = std::min(size(rng), bytes.size() - pos);
        const std::string chunk = bytes.substr(pos, n);  // a fresh copy on every offer is allowed
        if (block) {
            buffer.AddDataBlock(chunk.data(), static_cast<int>(n), timeval{});
        } else {
            int tries = 0;
            boost::posix_time::ptime last;
            while (buffer.AddData(&last, std::string(chunk).data(), static_cast<int>(n), timeval{}) < 0)
                ASSERT_LT(++tries, 100);
        }
        pos += n;
    }
}

}  // namespace

TEST(WindowBuffer, ArchiveStreamInRandomChunksGivesEveryFrameOnceInOrder)
{
    struct Case {
        const char* name;
        std::size_t largest;
        bool large;
        int refusals;  // every seventh frame is refused this many times first
    } cases[] = {
        {"small chunks", 64, false, 0},
        {"chunks up to 16 KiB", 16384, false, 0},
        {"4 MiB key frame in 1 KiB chunks", 1024, true, 0},
        {"refused once", 4096, false, 1},
        {"refused three times, large frame", 65536, true, 3},
        {"4 MiB key frame in chunks up to the HTTP client's limit", 2u << 20, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Stream stream = archiveStream(11, 60, c.large);
        WindowBuffer buffer(131072, 131072);
        buffer.setFilter(FilterPtr(new CArchiveFilter_V2("\r\n\r\n")));
        const auto sink = boost::make_shared<RecordingSink>();
        std::map<std::size_t, int> refusedSoFar;  // by payload index
        std::size_t delivered = 0;
        sink->refuseWhen([&](const FramePtr&, std::size_t) {
            if (c.refusals > 0 && delivered % 7 == 3 && refusedSoFar[delivered] < c.refusals) {
                ++refusedSoFar[delivered];
                return true;
            }
            ++delivered;
            return false;
        });
        buffer.setFrameSink(sink);
        std::mt19937 rng(5);
        feed(buffer, stream.bytes, rng, c.largest, false);
        const auto frames = sink->frames();
        ASSERT_EQ(frames.size(), stream.payloads.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i]->length(), static_cast<int>(stream.payloads[i].size())) << i;
            ASSERT_EQ(std::memcmp(frames[i]->data(), stream.payloads[i].data(), stream.payloads[i].size()), 0) << i;
        }
        EXPECT_EQ(sink->refused(), c.refusals > 0 ? (frames.size() + 3) / 7 * static_cast<std::size_t>(c.refusals) : 0u);
        EXPECT_EQ(buffer.available(), 2);  // the CR LF after the last payload
    }
}

// A stream breaks off inside a part and the session starts a new one (the
// server sends again from the start) on the reset buffer: the broken part's
// bytes are never completed with the new stream's, and every frame that comes
// out is a whole part, the broken stream's up to the cut and then all of the
// new one's.
TEST(WindowBuffer, APartCutByADropIsNotJoinedToTheNextStream)
{
    const Stream stream = archiveStream(21, 30, true);
    const std::size_t cutPart = 15;  // the 4 MiB one
    std::size_t partStart = 0;
    for (std::size_t i = 0; i < cutPart; ++i)
        partStart = stream.bytes.find("--myboundary", partStart) + 1;
    partStart = stream.bytes.find("--myboundary", partStart);
    const std::size_t payloadStart = stream.bytes.find("\r\n\r\n", partStart) + 4;
    const std::size_t payloadLength = stream.payloads[cutPart].size();
    struct Case {
        const char* name;
        std::size_t cut;  // bytes of the first stream that arrive
    } cases[] = {
        {"in the boundary", partStart + 5},
        {"in the header", payloadStart - 10},
        {"right after the header", payloadStart},
        {"half the payload", payloadStart + payloadLength / 2},
        {"all but the last payload byte", payloadStart + payloadLength - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowBuffer buffer(131072, 131072);
        buffer.setFilter(FilterPtr(new CArchiveFilter_V2("\r\n\r\n")));
        const auto sink = boost::make_shared<RecordingSink>();
        buffer.setFrameSink(sink);
        std::mt19937 rng(3);
        feed(buffer, stream.bytes.substr(0, c.cut), rng, 16384, false);
        buffer.reset();
        EXPECT_EQ(buffer.available(), 0);
        feed(buffer, stream.bytes, rng, 16384, false);
        std::vector<std::string> want(stream.payloads.begin(), stream.payloads.begin() + cutPart);
        want.insert(want.end(), stream.payloads.begin(), stream.payloads.end());
        const auto frames = sink->frames();
        ASSERT_EQ(frames.size(), want.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i]->length(), static_cast<int>(want[i].size())) << i;
            ASSERT_EQ(std::memcmp(frames[i]->data(), want[i].data(), want[i].size()), 0) << i;
        }
    }
}

TEST(WindowBuffer, BlockCallersLoseOnlyTheRefusedFrames)
{
    const Stream stream = archiveStream(3, 40, false);
    WindowBuffer buffer(4096, 4096);
    buffer.setFilter(FilterPtr(new CArchiveFilter_V2("\r\n\r\n")));
    const auto sink = boost::make_shared<RecordingSink>();
    sink->refuseWhen([](const FramePtr&, std::size_t offered) { return offered % 5 == 2; });
    buffer.setFrameSink(sink);
    std::mt19937 rng(9);
    feed(buffer, stream.bytes, rng, 2048, true);
    for (int i = 0; i < 100 && buffer.available() > 0; ++i)
        buffer.AddDataBlock("", 0, timeval{});
    const auto frames = sink->frames();
    EXPECT_EQ(sink->offered(), stream.payloads.size());
    ASSERT_EQ(frames.size() + sink->refused(), stream.payloads.size());
    std::size_t next = 0;
    for (const FramePtr& f : frames) {
        while (next < stream.payloads.size() &&
               (f->length() != static_cast<int>(stream.payloads[next].size()) ||
                std::memcmp(f->data(), stream.payloads[next].data(), stream.payloads[next].size()) != 0))
            ++next;
        ASSERT_LT(next, stream.payloads.size()) << "frame out of order or changed";
        ++next;
    }
}

TEST(WindowBuffer, OversizedPartIsDroppedAndTheStreamGoesOn)
{
    const std::string before = nal(0x67) + filled(500);
    const std::string after = nal(0x41) + filled(700);
    const std::string huge(static_cast<std::size_t>(WindowBuffer::kDeclaredLimit) + 4096, 'x');
    const std::string bytes = archivePart(1000, before) + archivePart(1040, huge) + archivePart(1080, after);
    WindowBuffer buffer(131072, 131072);
    buffer.setFilter(FilterPtr(new CArchiveFilter_V2("\r\n\r\n")));
    const auto sink = boost::make_shared<RecordingSink>();
    buffer.setFrameSink(sink);
    std::mt19937 rng(1);
    feed(buffer, bytes, rng, 65536, false);
    const auto frames = sink->frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frames[0]->data()), frames[0]->length()), before);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frames[1]->data()), frames[1]->length()), after);
    EXPECT_LT(buffer.capacity(), 8 << 20);
}

// Bytes received beside the feeding thread: outside a cut they are stored (the
// store grows as needed) and the next AddData without bytes offers them to
// the filter; during a cut they go only into the room kept behind the stored
// bytes, are not offered to that cut, and never move the bytes it reads; what
// does not fit is refused, and fits once the cut is over.
TEST(WindowBuffer, ReceivedBytesWaitForTheNextCutAndNeverMoveTheBytesOfOne)
{
    Fixture f({}, 64, 64);
    const std::string first = filled(100);
    ASSERT_TRUE(f.buffer.receive(first.data(), static_cast<int>(first.size())));
    EXPECT_EQ(f.buffer.available(), 100);
    f.add("");
    EXPECT_EQ(f.filter->seen, first) << "the next cut offers the received bytes";

    f.buffer.setReceiveRoom(200);
    const std::string during = filled(400, 'A');
    int room = -1;
    bool refused = false, stored = false, unmoved = false;
    int capacityBefore = 0, capacityAfter = 0;
    bool ran = false;
    f.filter->during = [&](const char* bytes, int count) {
        if (ran)
            return;
        ran = true;
        capacityBefore = f.buffer.capacity();
        room = f.buffer.capacity() - f.buffer.available();
        refused = !f.buffer.receive(during.data(), room + 1);
        stored = f.buffer.receive(during.data(), room);
        capacityAfter = f.buffer.capacity();
        unmoved = std::string(bytes, static_cast<std::size_t>(count)) == first;
    };
    f.add("");
    EXPECT_GE(room, 200) << "the cut began with the room kept";
    EXPECT_TRUE(refused) << "more than the room is refused while the cut runs";
    EXPECT_TRUE(stored);
    EXPECT_EQ(capacityAfter, capacityBefore);
    EXPECT_TRUE(unmoved) << "the bytes the cut reads stay where they are";
    EXPECT_EQ(f.filter->seen, first) << "bytes received during a cut wait for the next";
    f.add("");
    EXPECT_EQ(f.filter->seen, first + during.substr(0, static_cast<std::size_t>(room)));

    // Outside a cut the store grows for what did not fit.
    const std::string more = filled(5000, 'K');
    ASSERT_TRUE(f.buffer.receive(more.data(), static_cast<int>(more.size())));
    f.add("");
    EXPECT_EQ(f.filter->seen, first + during.substr(0, static_cast<std::size_t>(room)) + more);
    f.buffer.reset();
    EXPECT_EQ(f.buffer.available(), 0);
}

// The archive stream received in random chunks on a transfer thread while the
// feeding thread cuts, with a sink that refuses every seventh frame once and
// a receiver that waits whenever a receive is refused: every frame once, in
// order.
TEST(WindowBuffer, AStreamReceivedOnAnotherThreadGivesEveryFrameOnceInOrder)
{
    const Stream stream = archiveStream(13, 400, true);
    WindowBuffer buffer(65536, 65536);
    buffer.setReceiveRoom(32768);
    buffer.setFilter(FilterPtr(new CArchiveFilter_V2("\r\n\r\n")));
    const auto sink = boost::make_shared<RecordingSink>();
    std::size_t delivered = 0;
    std::set<std::size_t> refusedOnce;
    sink->refuseWhen([&](const FramePtr&, std::size_t) {
        if (delivered % 7 == 3 && refusedOnce.insert(delivered).second)
            return true;
        ++delivered;
        return false;
    });
    buffer.setFrameSink(sink);
    std::atomic<bool> received{false};
    int refusals = 0;
    std::thread transfer([&] {
        std::mt19937 rng(3);
        std::uniform_int_distribution<std::size_t> size(1, 40000);
        for (std::size_t pos = 0; pos < stream.bytes.size();) {
            const std::size_t n = std::min(size(rng), stream.bytes.size() - pos);
            if (!buffer.receive(stream.bytes.data() + pos, static_cast<int>(n))) {
                ++refusals;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            pos += n;
        }
        received = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    boost::posix_time::ptime last;
    for (bool done = false; !done && std::chrono::steady_clock::now() < until;) {
        done = received;  // read before the cut: a cut after the last receive follows
        buffer.AddData(&last, nullptr, 0, timeval{});
        if (!done)
            std::this_thread::yield();
    }
    // The refused frames are offered again by further cuts.
    for (int i = 0; i < 100 && sink->frames().size() < stream.payloads.size(); ++i)
        buffer.AddData(&last, nullptr, 0, timeval{});
    transfer.join();
    const auto frames = sink->frames();
    ASSERT_EQ(frames.size(), stream.payloads.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i]->length(), static_cast<int>(stream.payloads[i].size())) << i;
        ASSERT_EQ(std::memcmp(frames[i]->data(), stream.payloads[i].data(), stream.payloads[i].size()), 0) << i;
    }
    EXPECT_GT(sink->refused(), 0u);
    EXPECT_EQ(buffer.available(), 2);  // the CR LF after the last payload
    std::fprintf(stderr, "receives refused while a cut ran: %d\n", refusals);
}
