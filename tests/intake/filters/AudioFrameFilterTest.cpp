/*
 * Checks that the audio filter turns each offered chunk, whatever its size, into exactly one
 * frame: its bytes unchanged, typed and kinded as G.726, and timed by the offer's timeval. An
 * empty offer yields no frame and leaves flags and the consumed count untouched. A real G.726
 * recording, fed one block at a time through a WindowBuffer, must reach the RecordingSink block
 * for block, in order and each with its own time. A call to expectAudioConfiguration marks only
 * the next block as configuration.
 */
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "CAudioFrameFilter.h"
#include "RecordingCache.h"
#include "RecordingSink.h"
#include "WindowBuffer.h"

namespace {

// Frame times are compared as this epoch plus the timeval, so timeval{3, 500} must come out as
// epoch + 3 s + 500 µs.
const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
// 20 ms of G.726 at 32 kbit/s, as an RTSP packet of a camera carries it.
constexpr std::size_t kBlock = 80;

// Reads the cached recording whole in binary mode; RecordingCache::path supplies the file, given
// the argument list the lambda returns.
std::string g726Stream()
{
    const std::string path = RecordingCache::path(LUMORRA_TEST_RECORDINGS, "audio-32k.g726", [] {
        return std::vector<std::string>{"-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=8000", "-t",  "2",
                                        "-ac",  "1",     "-ar",  "8000", "-c:a", "g726", "-b:a", "32k", "-f", "g726"};
    });
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

TEST(AudioFrameFilter, WrapsWhatIsOfferedWhole)
{
    const std::string block(160, '\x5A');
    struct Case {
        const char* name;
        std::string data;
        bool frame;
    } cases[] = {
        {"one block", block, true},
        {"two blocks waiting together", block + std::string(160, '\x33'), true},
        {"empty offer", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioFrameFilter filter(0);
        // Starting at 77 lets the empty case show that the filter does not write consumed when it
        // returns no frame.
        int consumed = 77;
        const FramePtr frame =
            filter.process(c.data.data(), static_cast<int>(c.data.size()), consumed, timeval{3, 500});
        ASSERT_EQ(frame != nullptr, c.frame);
        if (!frame) {
            EXPECT_EQ(filter.flags(), 0);
            EXPECT_EQ(consumed, 77);
            continue;
        }
        EXPECT_EQ(filter.flags(), PROGRESS_FRAME);
        EXPECT_EQ(consumed, static_cast<int>(c.data.size()));
        ASSERT_EQ(static_cast<std::size_t>(frame->length()), c.data.size());
        EXPECT_EQ(std::memcmp(frame->data(), c.data.data(), c.data.size()), 0);
        EXPECT_EQ(frame->type(), CODEC_G726);
        EXPECT_EQ(frame->kind(), FRAME_G726);
        EXPECT_EQ(frame->time(), kEpoch + boost::posix_time::seconds(3) + boost::posix_time::microseconds(500));
    }
    CAudioFrameFilter filter(0);
    // A fresh filter reports type 0, even though the frames it makes carry CODEC_G726.
    EXPECT_EQ(filter.type(), 0);
}

TEST(AudioFrameFilter, RealG726BlocksPassThroughTheBufferUnchanged)
{
    const std::string stream = g726Stream();
    ASSERT_GT(stream.size(), 10 * kBlock);
    WindowBuffer buffer(4096, 4096);
    buffer.setFilter(FilterPtr(new CAudioFrameFilter(0)));
    const auto sink = boost::make_shared<RecordingSink>();
    buffer.setFrameSink(sink);
    boost::posix_time::ptime last;
    std::vector<std::string> blocks;
    // The last block may be shorter than kBlock; substr clamps it to the bytes left.
    for (std::size_t pos = 0; pos < stream.size(); pos += kBlock) {
        blocks.push_back(stream.substr(pos, kBlock));
        // Block n gets second 1000 + n, so frame i must carry 1001 + i seconds, which proves each
        // frame keeps its own block's time.
        const timeval time{static_cast<time_t>(1000 + blocks.size()), 0};
        ASSERT_EQ(buffer.AddData(&last, blocks.back().data(), static_cast<int>(blocks.back().size()), time), 1);
    }
    const auto frames = sink->frames();
    ASSERT_EQ(frames.size(), blocks.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[i]->data()), frames[i]->length()), blocks[i]);
        EXPECT_EQ(frames[i]->kind(), FRAME_G726);
        EXPECT_EQ(frames[i]->type(), CODEC_G726);
        EXPECT_EQ(frames[i]->time(), kEpoch + boost::posix_time::seconds(static_cast<long>(1001 + i)));
    }
    // Nothing may stay buffered: every block became a frame as soon as it arrived.
    EXPECT_EQ(buffer.available(), 0);
}

// The block announced as the stream's configuration is marked so, and only
// that one: the payloads after it are audio frames again.
TEST(AudioFrameFilter, MarksOnlyTheAnnouncedConfiguration)
{
    CAudioFrameFilter filter(0);
    const std::string config("\x15\x88", 2);
    const std::string payload(40, '\x21');
    std::vector<int> kinds;
    int consumed = 0;
    kinds.push_back(filter.process(payload.data(), 40, consumed, timeval{1, 0})->kind());
    // This arms the marking for one call only, so the payload after the configuration is a G.726
    // frame again.
    filter.expectAudioConfiguration();
    const FramePtr marked = filter.process(config.data(), 2, consumed, timeval{1, 0});
    kinds.push_back(marked->kind());
    kinds.push_back(filter.process(payload.data(), 40, consumed, timeval{1, 0})->kind());
    EXPECT_EQ(kinds, (std::vector<int>{FRAME_G726, FRAME_AUDIO_CONFIG, FRAME_G726}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(marked->data()), 2), config);
}
