/*
 * Checks that the MJPEG filter cuts whole pictures out of multipart streams and that the playback
 * filter cuts them out of bare JPEG streams. Real recordings go through a WindowBuffer in random
 * or fixed chunk sizes via feed(). Each frame that comes out is decoded with libavcodec, and its
 * MD5 is compared with an oracle, along with its kind, codec type and the time of the chunk that
 * completed it. Crafted pictures from picture() and part() test single process() calls through
 * cutOnce(), which checks flags, consumed counts and the pending length. Other tests cover
 * thumbnails, runs of rubbish, pictures over a mebibyte with declared lengths, and damaged segment
 * lengths.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CJPEGPlaybackFilter.h"
#include "CMJPEGFilter.h"
#include "JpegRecording.h"
#include "LogLines.h"
#include "PlaybackRecording.h"
#include "RecordingSink.h"
#include "WindowBuffer.h"

namespace {

// Frame times are ptimes, so a timeval of s seconds is compared as kEpoch plus s seconds.
const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
// Chunk times start here (seconds), one second per chunk.
constexpr long kFirstChunkTime = 1000;

// ffmpeg's MD5 of a picture decoded by libavcodec's MJPEG decoder; empty when
// it does not decode.
std::string decode(const Frame& frame)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // With one thread, libavcodec returns the picture for this single packet straight away; frame
    // threading could make the first receive report EAGAIN and leave the sum empty.
    context->thread_count = 1;
    std::string sum;
    // If the decoder fails to open, the sum stays empty and any comparison with a non-empty oracle
    // entry fails.
    if (avcodec_open2(context, codec, nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        // The packet points at the frame's bytes and has no buffer reference, so av_packet_free
        // below releases only the packet and not the frame's data.
        packet->data = frame.data();
        packet->size = frame.length();
        AVFrame* picture = av_frame_alloc();
        // There is exactly one send and one receive: a picture that needs more input or fails to
        // decode gives an empty sum.
        if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, picture) == 0)
            sum = PlaybackRecording::md5(picture);
        av_frame_free(&picture);
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    return sum;
}

// Feeds bytes through a window buffer in the given chunk sizes (cycled), chunk
// i timed kFirstChunkTime + i seconds; returns the frames its sink took and,
// for each offset in ends, the time of the chunk holding the byte before it.
std::vector<FramePtr> feed(const FilterPtr& filter, const std::string& bytes, const std::function<std::size_t()>& chunk,
                           const std::vector<std::size_t>& ends, std::vector<boost::posix_time::ptime>& endTimes)
{
    WindowBuffer buffer(4096, 4096);
    buffer.setFilter(filter);
    const auto sink = boost::make_shared<RecordingSink>();
    buffer.setFrameSink(sink);
    boost::posix_time::ptime last;
    std::size_t next = 0;
    long index = 0;
    // index counts chunks and gives chunk i the time kFirstChunkTime + i; pos moves forward by
    // each chunk's length until every byte has been offered.
    for (std::size_t pos = 0; pos < bytes.size(); ++index) {
        // The last chunk is clamped to what is left: 10 bytes in chunks of 4 go as 4, 4, 2.
        const std::size_t n = std::min(chunk(), bytes.size() - pos);
        const timeval time{kFirstChunkTime + index, 0};
        // ends must be ascending, because next only moves forward. An end e lies in this chunk
        // once e <= pos + n. For example, with chunks of 4 an end of 5 passes the first chunk (5 >
        // 4) and is timed with the second one, at 1001 s.
        for (; next < ends.size() && ends[next] <= pos + n; ++next)
            endTimes.push_back(kEpoch + boost::posix_time::seconds(time.tv_sec));
        // Every AddData call is expected to report 1, whatever the split.
        EXPECT_EQ(buffer.AddData(&last, bytes.data() + pos, static_cast<int>(n), time), 1);
        pos += n;
    }
    return sink->frames();
}

// Every picture of the stream arrives once, whole, as ffmpeg decodes it, with
// kind 2, type 2 and the time of the chunk that completed it.
void expectPictures(const FilterPtr& filter, const JpegRecording::Stream& stream,
                    const std::function<std::size_t()>& chunk)
{
    std::vector<boost::posix_time::ptime> times;
    const std::vector<FramePtr> frames = feed(filter, stream.bytes, chunk, stream.ends, times);
    // ASSERT stops the test before indexing if the frame count differs from the oracle's picture
    // count.
    ASSERT_EQ(frames.size(), stream.oracle.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(decode(*frames[i]), stream.oracle[i]) << "picture " << i;
        EXPECT_EQ(frames[i]->kind(), FRAME_KEY);
        EXPECT_EQ(frames[i]->type(), CODEC_MJPEG);
        // times[i] belongs to picture i, so stream.ends must hold one end offset per oracle
        // picture.
        EXPECT_EQ(frames[i]->time(), times[i]) << "picture " << i;
    }
}

// Chunk sizes from 1 byte to 256 KiB, small ones as likely as large ones.
std::function<std::size_t()> randomChunks(unsigned seed)
{
    // The generator sits behind a shared_ptr, so copies of the returned std::function share one
    // state and continue a single sequence.
    auto random = std::make_shared<std::mt19937>(seed);
    return [random] {
        // An exponent from 0 to 18 is picked first, then a size up to 2^bits: bits 0 always gives
        // 1 byte, and bits 18 gives up to 262144. Each power-of-two band is therefore about
        // equally likely.
        const int bits = std::uniform_int_distribution<int>(0, 18)(*random);
        return std::uniform_int_distribution<std::size_t>(1, std::size_t(1) << bits)(*random);
    };
}

// Every chunk is n bytes; feed() clamps the final one.
std::function<std::size_t()> fixedChunks(std::size_t n)
{
    return [n] { return n; };
}

// Each int becomes one char, so 0xFF is stored as the byte '\xFF' even where char is signed.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// A JPEG-shaped picture of size bytes: SOI, a comment segment, SOS, filler
// entropy data without 0xFF, EOI.
std::string picture(std::size_t size)
{
    // The 12-byte head is SOI, a comment segment whose length 4 covers its length field and "hi",
    // and SOS with length 2. size must be at least 14: picture(2000) gets 1986 filler bytes.
    std::string p = bytes({0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i', 0xFF, 0xDA, 0x00, 0x02});
    p.append(size - p.size() - 2, '\x11');
    return p + bytes({0xFF, 0xD9});
}

// consumed starts at -1, so a process call that never sets it is caught by the EXPECTs on it.
struct Cut {
    FramePtr frame;
    int consumed = -1;
    int flags = 0;
};

Cut cutOnce(IFilter& filter, const std::string& data)
{
    Cut c;
    // Every call is stamped 5 s plus 250000 µs, and the EdgeCases test expects exactly this time
    // on its frames.
    c.frame = filter.process(data.data(), static_cast<int>(data.size()), c.consumed, timeval{5, 250000});
    c.flags = filter.flags();
    return c;
}

// The declared Content-Length of 2000 matches picture(2000), and tests use kHeader.size() as the
// picture's offset inside a part.
const std::string kHeader = "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 2000\r\n\r\n";

// A multipart part of the picture, with a Content-Length header when length
// is given (as text, so that a test may give a wrong one).
std::string part(const std::string& picture, const char* length)
{
    // Without a length, the head holds only the boundary and Content-Type line. The blank line
    // follows it, then the picture and a closing CR LF.
    std::string head = "--myboundary\r\nContent-Type: image/jpeg\r\n";
    if (length)
        head += std::string("Content-Length: ") + length + "\r\n";
    return head + "\r\n" + picture + "\r\n";
}

std::string text(const FramePtr& frame)
{
    return std::string(reinterpret_cast<const char*>(frame->data()), frame->length());
}

}  // namespace

TEST(JpegFilters, MultipartStreamsDecodeAsFfmpegDecodesThemInAnyChunking)
{
    const JpegRecording::Shape shape;
    // Runs once for CR LF line ends and once for bare line feeds; the filter is given the pair of
    // line ends that forms a blank line in that form.
    for (const std::string lineEnd : {"\r\n", "\n"}) {
        SCOPED_TRACE(lineEnd == "\n" ? "bare line feeds" : "CR LF");
        const JpegRecording::Stream stream = JpegRecording::multipart(LUMORRA_TEST_RECORDINGS, shape, lineEnd);
        const std::string terminator = lineEnd + lineEnd;
        // A new filter is made for every run, because a filter keeps state from one call to the
        // next (see pendingLength in the split test).
        for (unsigned seed : {1u, 2u, 3u})
            expectPictures(FilterPtr(new CMJPEGFilter(terminator.c_str())), stream, randomChunks(seed));
        // 1-byte chunks split the stream at every possible place, and 256 KiB chunks put many
        // pictures into one read.
        expectPictures(FilterPtr(new CMJPEGFilter(terminator.c_str())), stream, fixedChunks(1));
        expectPictures(FilterPtr(new CMJPEGFilter(terminator.c_str())), stream, fixedChunks(256 * 1024));
    }
}

TEST(JpegFilters, SinglePicturesWithAndWithoutThumbnailDecodeAsFfmpegDecodesThem)
{
    const JpegRecording::Shape shape;
    for (bool thumbnail : {false, true}) {
        SCOPED_TRACE(thumbnail ? "EXIF thumbnail" : "plain");
        // With a thumbnail, each picture carries an EXIF thumbnail whose own start and end markers
        // lie inside it.
        const JpegRecording::Stream stream = JpegRecording::pictures(LUMORRA_TEST_RECORDINGS, shape, thumbnail);
        for (unsigned seed : {4u, 5u, 6u})
            expectPictures(FilterPtr(new CJPEGPlaybackFilter()), stream, randomChunks(seed));
        expectPictures(FilterPtr(new CJPEGPlaybackFilter()), stream, fixedChunks(1));
        expectPictures(FilterPtr(new CJPEGPlaybackFilter()), stream, fixedChunks(256 * 1024));
    }
}

TEST(JpegFilters, EdgeCases)
{
    const std::string pic = picture(2000);
    const std::string part = kHeader + pic + "\r\n";
    const std::size_t start = kHeader.size();
    // Each case gives the expected flags, the frame length (0 for none) and the bytes consumed by
    // one process call. The numbers show that the MJPEG filter takes up to four bytes after EOI
    // (just two when only CR LF follows), while the playback filter takes none.
    struct Case {
        const char* name;
        bool playback;
        std::string data;
        int flags;
        std::size_t size;  // 0: no frame
        std::size_t consumed;
    } cases[] = {
        {"part with only CR LF after it", false, part, PROGRESS_FRAME, 2000, start + 2000 + 2},
        {"part with more after it", false, part + "--myboundary\r\n", PROGRESS_FRAME, 2000, start + 2000 + 4},
        {"markers at the start", false, pic + "\r\n\r\nxx", PROGRESS_FRAME, 2000, 2000 + 4},
        {"picture incomplete", false, part.substr(0, start + 1000), PROGRESS_START, 0, 0},
        {"no start marker", false, "--myboundary\r\nheaders\r\n\r\n\xFF\xD9", 0, 0, 0},
        {"no start marker, playback", true, "abc\xFF\xD9xyz", 0, 0, 0},
        {"end marker before the start", true, bytes({0xFF, 0xD9}) + pic + "zz", PROGRESS_FRAME, 2000, 2 + 2000},
        {"playback takes nothing after", true, "ab" + pic + "\r\n\r\n", PROGRESS_FRAME, 2000, 2 + 2000},
        {"short candidate", false, "x" + bytes({0xFF, 0xD8, 0xFF, 0xD9}) + pic, PROGRESS_START | PROGRESS_END, 0, 5},
        {"short candidate, playback", true, bytes({0xFF, 0xD8, 0, 0xFF, 0xD9}) + pic, PROGRESS_START | PROGRESS_END,
         0, 5},
        {"end of recording before a picture", false, "--myEndOfFile\r\nContent-Length: 0\r\n\r\n" + pic,
         PROGRESS_START | PROGRESS_END, 0, 13},
        {"end of recording alone", true, "xx--myEndOfFile", PROGRESS_START | PROGRESS_END, 0, 15},
        {"end of recording after a picture", false, pic + "--myEndOfFile", PROGRESS_FRAME, 2000, 2000 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMJPEGFilter mjpeg("\r\n\r\n");
        CJPEGPlaybackFilter playback;
        // The same case list drives both filters through the IFilter interface; a fresh pair of
        // filters per case keeps earlier state out.
        const Cut cut = cutOnce(c.playback ? static_cast<IFilter&>(playback) : mjpeg, c.data);
        EXPECT_EQ(cut.flags, c.flags);
        EXPECT_EQ(cut.consumed, static_cast<int>(c.consumed));
        // ASSERT ends the whole test on a mismatch, so the remaining cases are not run.
        ASSERT_EQ(cut.frame != nullptr, c.size != 0);
        if (!cut.frame)
            continue;
        EXPECT_EQ(static_cast<std::size_t>(cut.frame->length()), c.size);
        EXPECT_EQ(std::memcmp(cut.frame->data(), pic.data(), pic.size()), 0);
        EXPECT_EQ(cut.frame->kind(), FRAME_KEY);
        EXPECT_EQ(cut.frame->type(), CODEC_MJPEG);
        EXPECT_EQ(cut.frame->time(), kEpoch + boost::posix_time::seconds(5) + boost::posix_time::microseconds(250000));
    }
    // The playback filter reports CODEC_JPEG as its own type, while the frames it cuts carry
    // CODEC_MJPEG, as checked above.
    EXPECT_EQ(CMJPEGFilter("\r\n\r\n").type(), CODEC_MJPEG);
    EXPECT_EQ(CJPEGPlaybackFilter().type(), CODEC_JPEG);
}

TEST(JpegFilters, PictureSplitAcrossCallsIsCutWhenItsEndArrives)
{
    const std::string part = kHeader + picture(2000) + "\r\n";
    CMJPEGFilter filter("\r\n\r\n");
    // The first offer holds the header and 999 of the 2000 picture bytes: no frame, START only,
    // nothing consumed.
    const Cut first = cutOnce(filter, part.substr(0, kHeader.size() + 999));
    EXPECT_EQ(first.flags, PROGRESS_START);
    EXPECT_EQ(first.consumed, 0);
    // What the part declares, from the first offered byte.
    EXPECT_EQ(filter.pendingLength(), static_cast<long long>(kHeader.size() + 2000));
    // The whole part is offered again from its first byte, and all of it, including the closing CR
    // LF, is consumed.
    const Cut second = cutOnce(filter, part);
    ASSERT_TRUE(second.frame);
    EXPECT_EQ(second.flags, PROGRESS_FRAME);
    EXPECT_EQ(second.frame->length(), 2000);
    EXPECT_EQ(second.consumed, static_cast<int>(part.size()));
}

TEST(JpegFilters, ThumbnailInTheHeaderDoesNotEndThePicture)
{
    const std::string main = picture(3000);
    const std::string thumb = picture(300);
    // The main picture carries the 300-byte thumbnail picture in its header, so an EOI comes
    // before the picture's real end.
    const std::string withThumb = JpegRecording::withThumbnail(main, thumb);
    // Offered in growing pieces, as a buffer does while the picture arrives.
    for (std::size_t step : {std::size_t(1), std::size_t(7), withThumb.size()}) {
        CJPEGPlaybackFilter filter;
        Cut cut;
        // n < size + step makes the last pass offer the whole picture when size is not a multiple
        // of step: with size 10 and step 7, n runs 7, then 14, which offers all 10.
        for (std::size_t n = step; !cut.frame && n < withThumb.size() + step; n += step) {
            cut = cutOnce(filter, withThumb.substr(0, std::min(n, withThumb.size())));
        }
        ASSERT_TRUE(cut.frame) << step;
        // The frame must span the whole picture; cutting at the thumbnail's EOI would give a
        // shorter frame.
        EXPECT_EQ(static_cast<std::size_t>(cut.frame->length()), withThumb.size()) << step;
    }
}

TEST(JpegFilters, DroppedCandidatesAndEndMarkersNeverStallTheBuffer)
{
    // Through a window buffer: many short candidates and end-of-recording
    // markers, then a picture; the buffer moves past them and cuts the picture.
    std::string stream;
    // There are 2000 repetitions of 19 bytes each (a four-byte candidate and a 15-byte
    // end-of-recording line), so 38,000 bytes come before the picture.
    for (int i = 0; i < 2000; ++i)
        stream += bytes({0xFF, 0xD8, 0xFF, 0xD9}) + "--myEndOfFile\r\n";
    const std::string pic = picture(2000);
    stream += "--myboundary\r\n\r\n" + pic + "\r\n";
    for (bool playback : {false, true}) {
        std::vector<boost::posix_time::ptime> times;
        const FilterPtr filter = playback ? FilterPtr(new CJPEGPlaybackFilter()) : FilterPtr(new CMJPEGFilter("\r\n\r\n"));
        // The playback filter gets the boundary line as well, and its single frame must still be
        // exactly the picture.
        const auto frames = feed(filter, stream, fixedChunks(100), {}, times);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[0]->data()), frames[0]->length()), pic);
    }
}

TEST(JpegFilters, PicturesOverAMebibyteWaitForTheLengthTheirPartDeclares)
{
    // A 4K camera's pictures (1.4 MB) arriving in reads of 64 KiB, each part
    // followed by a small picture.
    const std::string big = picture(1400000), small = picture(3000);
    const std::string bigLength = std::to_string(big.size()), smallLength = std::to_string(small.size());
    // One byte above kLargestPicture, so the declared value exceeds what the search accepts.
    const std::string tooLarge = std::to_string(JpegPictureSearch::kLargestPicture + 1);
    struct Case {
        const char* name;
        const char* declared;  // the big parts' Content-Length; null: none
        bool lowerCase;        // the header's name in lower case
        bool bigShown;
        const char* logged;  // the one line logged, or null
    } cases[] = {
        {"declared", bigLength.c_str(), false, true, nullptr},
        {"declared in lower case", bigLength.c_str(), true, true, nullptr},
        {"not declared: the 1 MiB rule drops it", nullptr, false, false, "of more than"},
        {"declared beyond the largest picture: not believed", tooLarge.c_str(), false, false, "of more than"},
        {"declared too short", "1000", false, false, "of 1000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream;
        for (int i = 0; i < 3; ++i) {
            std::string bigPart = part(big, c.declared);
            if (c.lowerCase)
                bigPart.replace(bigPart.find("Content-Length"), 14, "content-length");
            stream += bigPart + part(small, smallLength.c_str());
        }
        // Holds the lines logged by JpegPictureSearch during this case, read back after feeding.
        LogLines log("JpegPictureSearch");
        std::vector<boost::posix_time::ptime> times;
        // Reads of 64 KiB each deliver a 1,400,000-byte picture over about 22 calls.
        const auto frames = feed(FilterPtr(new CMJPEGFilter("\r\n\r\n")), stream, fixedChunks(64 * 1024), {}, times);
        std::vector<std::string> got;
        for (const FramePtr& f : frames)
            got.push_back(text(f));
        const std::vector<std::string> shown = {big, small, big, small, big, small};
        // When the big pictures are not shown, they are dropped whole and only the three small
        // pictures arrive, unharmed.
        EXPECT_EQ(got, c.bigShown ? shown : std::vector<std::string>(3, small));
        const std::vector<std::string> lines = log.lines();
        if (!c.logged) {
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
            continue;
        }
        // Once for the filter, however many pictures go.
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    }
}

TEST(JpegFilters, ABogusSegmentLengthCostsOnlyItsOwnPicture)
{
    // Real pictures, one of them with a wrong segment length: every other
    // picture is cut whole and alone, in any chunking, with and without part
    // headers. The bad picture may give one frame or none.
    const JpegRecording::Shape shape;
    const JpegRecording::Stream recording = JpegRecording::multipart(LUMORRA_TEST_RECORDINGS, shape);
    const std::vector<std::string> pictures = JpegRecording::parts(recording.bytes);
    // Needs at least 10 pictures, so that picture 3 and the second to last are distinct and each
    // has neighbours.
    ASSERT_GE(pictures.size(), 10u);
    // An APP1 segment right after the start marker, of 14 bytes' length (its
    // length field and 12 bytes), declaring the given length.
    const auto withApp1 = [](const std::string& picture, int length) {
        // 16 bytes are inserted after SOI: the marker, the two-byte length, "Exif" and 8 zero
        // bytes, so the segment is really 14 bytes long whatever length it declares.
        return picture.substr(0, 2) + bytes({0xFF, 0xE1, length >> 8, length & 0xFF}) + "Exif" + std::string(8, '\0') +
               picture.substr(2);
    };
    const auto withScanLength = [](std::string picture, int length) {
        // Overwrites the two length bytes of the first SOS marker found, leaving the picture's
        // size unchanged.
        const std::size_t sos = picture.find(bytes({0xFF, 0xDA}));
        picture[sos + 2] = static_cast<char>(length >> 8);
        picture[sos + 3] = static_cast<char>(length & 0xFF);
        return picture;
    };
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> spoil;
    } cases[] = {
        {"APP1 length 0xFFF0, past many pictures", [&](const std::string& p) { return withApp1(p, 0xFFF0); }},
        {"APP1 length 0x7000, past the next picture", [&](const std::string& p) { return withApp1(p, 0x7000); }},
        {"APP1 length a little long, off the markers", [&](const std::string& p) { return withApp1(p, 14 + 5); }},
        {"APP1 length below its own field", [&](const std::string& p) { return withApp1(p, 1); }},
        {"scan header length 0xFFF0", [&](const std::string& p) { return withScanLength(p, 0xFFF0); }},
    };
    // In the middle, and second to last: nothing arrives after the picture
    // behind it, so a walk waiting for the segment's end would hold both.
    for (const std::size_t bad : {std::size_t(3), pictures.size() - 2}) {
        for (const Case& c : cases) {
            for (const bool headers : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (headers ? ", multipart" : ", pictures") + ", picture " +
                             std::to_string(bad));
                std::string stream;
                std::vector<std::string> good;
                std::string spoilt;
                for (std::size_t i = 0; i < pictures.size(); ++i) {
                    // Only picture bad is spoilt; every other picture goes into good, in stream
                    // order.
                    const std::string p = i == bad ? c.spoil(pictures[i]) : pictures[i];
                    if (i == bad)
                        spoilt = p;
                    else
                        good.push_back(p);
                    // In multipart form each part declares the true length of its picture, spoilt
                    // or not.
                    stream += headers ? part(p, std::to_string(p.size()).c_str()) : p;
                }
                for (const auto& chunk : {randomChunks(7), fixedChunks(1400), fixedChunks(256 * 1024)}) {
                    // A new filter for each chunking, so state from an earlier pass cannot carry
                    // over.
                    const FilterPtr filter =
                        headers ? FilterPtr(new CMJPEGFilter("\r\n\r\n")) : FilterPtr(new CJPEGPlaybackFilter());
                    std::vector<boost::posix_time::ptime> times;
                    std::vector<std::string> got;
                    std::size_t spoiltFrames = 0;
                    for (const FramePtr& f : feed(filter, stream, chunk, {}, times)) {
                        if (text(f) == spoilt)
                            ++spoiltFrames;
                        else
                            got.push_back(text(f));
                    }
                    // Every good picture must come out whole, alone and in order, with nothing
                    // merged, lost or repeated.
                    EXPECT_EQ(got, good);
                    EXPECT_LE(spoiltFrames, 1u);
                }
            }
        }
    }
}
