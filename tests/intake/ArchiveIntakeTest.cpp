// Recordings made by the ffmpeg tool, wrapped into the archive frame stream and
// cut back into frames through the archive filter with random chunk sizes.
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "ArchiveRecording.h"
#include "CArchiveFilter_V2.h"
#include "FilterFeeder.h"
#include "Recordings.h"

namespace {

// Part times are this start plus each part's offset in milliseconds; the probe's pts values are
// added to the same start so both sides share keys.
const std::int64_t kStartMs = 1700000000000LL;
const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// Picture type and key flag of every video picture by its time, from ffprobe.
std::map<std::int64_t, std::pair<std::string, bool>> probePictures(const std::string& file)
{
    // run fills status with the tool's exit status; anything but 0 fails the test, but the parse
    // below still runs on whatever output came back.
    int status = 0;
    std::string out = Recordings::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "frame=pts,pict_type,key_frame", "-of", "flat", file},
                                      status);
    EXPECT_EQ(status, 0);
    // The flat output gives one field per line, so pts, type and key flag are gathered per frame
    // index first and joined afterwards.
    std::map<int, std::int64_t> pts;
    std::map<int, std::string> type;
    std::map<int, bool> key;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        int index = 0;
        char field[32] = {0};
        char value[64] = {0};
        // A line such as frames.frame.3.pts=80 yields index 3, field "pts" and value "80"; lines
        // that do not fill all three fields are skipped, and field and value are capped at 31 and
        // 63 characters.
        if (std::sscanf(line.c_str(), "frames.frame.%d.%31[a-z_]=%63s", &index, field, value) != 3)
            continue;
        std::string v(value);
        // Quoted values lose their first and last character, so "I" with quotes becomes I.
        if (!v.empty() && v.front() == '"')
            v = v.substr(1, v.size() - 2);
        if (std::strcmp(field, "pts") == 0)
            pts[index] = std::stoll(v);
        else if (std::strcmp(field, "pict_type") == 0)
            type[index] = v;
        else if (std::strcmp(field, "key_frame") == 0)
            key[index] = v == "1";
    }
    std::map<std::int64_t, std::pair<std::string, bool>> pictures;
    // Only indices that have a pts become pictures; a missing type or key flag falls back to the
    // map default, an empty string or false.
    for (const auto& [i, p] : pts)
        pictures[kStartMs + p] = {type[i], key[i]};
    return pictures;
}

// For H.264 the key flag alone decides, giving 2 or 3; for MPEG-4 the picture type decides, I, P
// and B giving 2, 3 and 4 and any other type 0; MJPEG always expects 2.
int expectedKind(Recordings::Kind kind, const std::pair<std::string, bool>& picture)
{
    switch (kind) {
    case Recordings::H264:
        return picture.second ? 2 : 3;
    case Recordings::MPEG4:
        return picture.first == "I" ? 2 : picture.first == "P" ? 3 : picture.first == "B" ? 4 : 0;
    default:
        return 2;
    }
}

}  // namespace

class ArchiveIntake : public ::testing::TestWithParam<Recordings::Kind> {};

TEST_P(ArchiveIntake, RandomChunksGiveEveryFrameExactly)
{
    const Recordings::Kind kind = GetParam();
    const std::string file = Recordings::path(kind);
    const std::vector<ArchivePart> parts = ArchiveRecording::load(file, kStartMs);
    const bool video = kind == Recordings::H264 || kind == Recordings::MPEG4 || kind == Recordings::MJPEG;
    // Video recordings must yield more than 90 parts and audio ones more than 5, so each run cuts
    // a stream of real length.
    ASSERT_GT(parts.size(), video ? 90u : 5u);
    const std::string stream = ArchiveRecording::stream(parts);
    const auto pictures = video ? probePictures(file) : std::map<std::int64_t, std::pair<std::string, bool>>();
    if (video) {
        // Each part must match exactly one probed picture, or the kind checks below could look up
        // a time that is not there.
        ASSERT_EQ(pictures.size(), parts.size());
    }

    for (unsigned seed : {1u, 2u, 3u}) {
        // The seed mixes the run and the recording, so each of the fifteen runs cuts the stream at
        // different points.
        std::mt19937 rng(seed * 7919 + kind);
        // Small chunks in one run, up to 256 KiB in another.
        const std::size_t largest = seed == 1 ? 64 : seed == 2 ? 4096 : 256 * 1024;
        // The smallest chunk is 1 byte, so with largest 64 a header or boundary is split across
        // many calls.
        std::uniform_int_distribution<std::size_t> size(1, largest);
        CArchiveFilter_V2 filter("\r\n\r\n");
        FilterFeeder feed(filter);
        for (std::size_t pos = 0; pos < stream.size();) {
            std::size_t n = std::min(size(rng), stream.size() - pos);
            feed.add(stream.data() + pos, n);
            pos += n;
        }
        // The empty add ends the stream; the filter answers with one more frame, which is why
        // parts plus one frames are expected.
        feed.add("", 0);
        ASSERT_EQ(feed.frames.size(), parts.size() + 1) << "seed " << seed;
        EXPECT_EQ(feed.dropped, 0u);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const FramePtr& f = feed.frames[i];
            const ArchivePart& p = parts[i];
            ASSERT_EQ(f->length(), static_cast<int>(p.payload.size())) << i;
            ASSERT_EQ(std::memcmp(f->data(), p.payload.data(), p.payload.size()), 0) << i;
            // A part's millisecond time comes back as an absolute time: 1970 plus the part's
            // timeMs.
            ASSERT_EQ(f->time(), kEpoch + boost::posix_time::milliseconds(p.timeMs)) << i;
            if (video) {
                auto it = pictures.find(p.timeMs);
                ASSERT_NE(it, pictures.end()) << i;
                EXPECT_EQ(f->kind(), expectedKind(kind, it->second)) << i << " " << it->second.first;
            }
        }
        // The closing frame from the empty add must carry kind 6 in every run.
        EXPECT_EQ(feed.frames.back()->kind(), 6);
    }
}

TEST_P(ArchiveIntake, TypesFollowTheRecording)
{
    const Recordings::Kind kind = GetParam();
    const std::vector<ArchivePart> parts = ArchiveRecording::load(Recordings::path(kind), kStartMs);
    CArchiveFilter_V2 filter("\r\n\r\n");
    FilterFeeder feed(filter);
    feed.add(ArchiveRecording::stream(parts));
    feed.add("", 0);
    // Both tables are indexed by the kind itself, so the kinds must run 0 to 4 in the order the
    // suite lists them; a 0 in kAudioKind leaves the kind unchecked.
    static const int kType[] = {4, 3, 2, 5, 6};
    static const int kAudioKind[] = {0, 0, 0, 9, 10};
    ASSERT_EQ(feed.frames.size(), parts.size() + 1);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(feed.frames[i]->type(), kType[kind]);
        if (kAudioKind[kind]) {
            EXPECT_EQ(feed.frames[i]->kind(), kAudioKind[kind]);
        }
    }
}

std::string recordingName(const ::testing::TestParamInfo<Recordings::Kind>& info)
{
    static const char* names[] = {"H264", "MPEG4", "MJPEG", "G711", "G726"};
    // The names table is indexed like the tables above, so a new kind needs an entry here too.
    return names[info.param];
}

// Each test runs once per recording, and recordingName gives each run a readable suffix.
INSTANTIATE_TEST_SUITE_P(Recordings, ArchiveIntake,
                         ::testing::Values(Recordings::H264, Recordings::MPEG4, Recordings::MJPEG, Recordings::G711,
                                           Recordings::G726),
                         recordingName);
