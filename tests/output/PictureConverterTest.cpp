// Pictures converted to BGRA in the converter's own memory and copied into
// texture rows that end where a page the process may not touch begins.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "PictureConverter.h"
#include "SdlTestDisplay.h"

using namespace SdlTest;
using ZOR_Player::PictureConverter;

namespace {

// Rows as a texture lock hands them out, pitch bytes apart, the last one ending
// exactly where a page that may be neither read nor written begins: a copy
// that runs past it ends the test process. Every byte starts at 0.
class GuardedRows {
public:
    GuardedRows(int pitch, int rows) : pitch_(pitch), bytes_(static_cast<std::size_t>(pitch) * rows)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = (bytes_ + page - 1) / page * page + page;
        void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return;
        base_ = static_cast<std::uint8_t*>(base);
        if (mprotect(base_ + mapped_ - page, page, PROT_NONE) != 0) {
            munmap(base_, mapped_);
            base_ = nullptr;
            return;
        }
        rows_ = base_ + mapped_ - page - bytes_;
    }
    ~GuardedRows()
    {
        if (base_)
            munmap(base_, mapped_);
    }
    GuardedRows(const GuardedRows&) = delete;
    GuardedRows& operator=(const GuardedRows&) = delete;

    std::uint8_t* rows() const { return rows_; }
    const std::uint8_t* at(int x, int y) const
    {
        return rows_ + static_cast<std::size_t>(y) * pitch_ + static_cast<std::size_t>(x) * 4;
    }

private:
    int pitch_;
    std::size_t bytes_;
    std::size_t mapped_ = 0;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* rows_ = nullptr;
};

std::string describe(const std::uint8_t* bgra)
{
    std::ostringstream out;
    out << "BGRA " << int(bgra[0]) << "," << int(bgra[1]) << "," << int(bgra[2]) << "," << int(bgra[3]);
    return out.str();
}

bool looksLike(const std::uint8_t* bgra, Rgb want)
{
    return bgra[3] == 0xFF && near(Rgb{bgra[2], bgra[1], bgra[0]}, want, 3);
}

// The texture rows a picture is copied into: the picture's own width, a
// longer pitch as some drivers hand out, and a texture smaller than the
// picture (one made for an earlier size).
struct Destination {
    const char* name;
    int extraPitch;  // bytes
    bool half;
};
const Destination kDestinations[] = {{"exact rows", 0, false}, {"longer pitch", 60, false}, {"smaller texture", 0, true}};

}  // namespace

// One converter through every size and format in turn, as a stream whose
// picture size changes: each picture converts without touching the guard
// after its room, and its copy fills the destination's rows, pixel for pixel,
// and nothing else.
TEST(PictureConverter, PicturesOfOddSizesConvertInsideTheirRoomAndCopyIntoRowsNoLongerThanThePicture)
{
    PictureConverter converter;
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_GRAY8}) {
        for (const PictureSize& size : kOddSizes) {
            const int w = size.width, h = size.height;
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(w) + "x" + std::to_string(h));
            auto picture = makePicture(w, h, format, [&](int x, int y) { return quadrantAt(x, y, w, h); });
            ASSERT_TRUE(picture);
            ASSERT_TRUE(converter.convert(picture->picture(), w, h, format, w, h));
            Rgb want[4];
            for (int q = 0; q < 4; ++q)
                want[q] = reference(kQuadrants[q], format);
            for (const Destination& d : kDestinations) {
                SCOPED_TRACE(d.name);
                const int columns = d.half ? std::max(1, w / 2) : w;
                const int rows = d.half ? std::max(1, h / 2) : h;
                const int pitch = columns * 4 + d.extraPitch;
                GuardedRows texture(pitch, rows);
                ASSERT_NE(texture.rows(), nullptr);
                converter.copyRows(texture.rows(), pitch, columns, rows);
                int wrong = 0;
                for (int y = 0; y < rows; ++y) {
                    for (int x = 0; x < columns; ++x) {
                        const std::uint8_t* p = texture.at(x, y);
                        if (!looksLike(p, want[quadrantOf(x, y, w, h)]) && ++wrong <= 3)
                            ADD_FAILURE() << "pixel " << x << "," << y << ": " << describe(p);
                    }
                    const std::uint8_t* gap = texture.at(columns, y);
                    if (std::any_of(gap, gap + d.extraPitch, [](std::uint8_t b) { return b != 0; }) && ++wrong <= 3)
                        ADD_FAILURE() << "the gap after row " << y << " was written";
                }
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

// A picture of another size than the display's is scaled to the display's.
TEST(PictureConverter, PicturesOfAnotherSizeAreScaledToTheDisplaySize)
{
    struct Case {
        PictureSize from, to;
    };
    const Case cases[] = {{{640, 360}, {426, 240}}, {{1280, 720}, {1000, 563}}, {{64, 48}, {8, 8}}, {{8, 8}, {330, 186}}};
    PictureConverter converter;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.width) + "x" + std::to_string(c.from.height) + " to " +
                     std::to_string(c.to.width) + "x" + std::to_string(c.to.height));
        auto picture = makePicture(c.from.width, c.from.height, AV_PIX_FMT_YUV420P,
                                   [&](int x, int y) { return quadrantAt(x, y, c.from.width, c.from.height); });
        ASSERT_TRUE(converter.convert(picture->picture(), c.from.width, c.from.height, AV_PIX_FMT_YUV420P,
                                      c.to.width, c.to.height));
        const int pitch = c.to.width * 4;
        GuardedRows texture(pitch, c.to.height);
        ASSERT_NE(texture.rows(), nullptr);
        converter.copyRows(texture.rows(), pitch, c.to.width, c.to.height);
        // The middle of each quadrant, away from the blur of its edges.
        for (int q = 0; q < 4; ++q) {
            const int x = (q % 2) * c.to.width / 2 + c.to.width / 4;
            const int y = (q / 2) * c.to.height / 2 + c.to.height / 4;
            EXPECT_TRUE(looksLike(texture.at(x, y), reference(kQuadrants[q], AV_PIX_FMT_YUV420P)))
                << "quadrant " << q << " at " << x << "," << y << ": " << describe(texture.at(x, y));
        }
    }
}

// A quadrant picture in any format FFmpeg writes: planar ones made directly,
// the others made in 4:4:4 and converted.
boost::shared_ptr<ZOR::CAVFrame> quadrantPicture(int width, int height, AVPixelFormat format)
{
    const bool planarFormat = av_pix_fmt_count_planes(format) == av_pix_fmt_desc_get(format)->nb_components;
    auto planar = makePicture(width, height, planarFormat ? format : AV_PIX_FMT_YUV444P,
                              [&](int x, int y) { return quadrantAt(x, y, width, height); });
    if (planarFormat || !planar)
        return planar;
    AVFrame* f = av_frame_alloc();
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV444P, width, height, format, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    if (!f || !sws || av_image_alloc(f->data, f->linesize, width, height, format, 1) < 0) {
        sws_freeContext(sws);
        av_frame_free(&f);
        return {};
    }
    sws_scale(sws, planar->picture()->data, planar->picture()->linesize, 0, height, f->data, f->linesize);
    sws_freeContext(sws);
    f->width = width;
    f->height = height;
    f->format = format;
    return boost::shared_ptr<ZOR::CAVFrame>(new ZOR::CAVFrame(f));
}

// A zoomed view converts only its region of the picture, read in place:
// planar, semi-planar, packed and grey pictures, a region on whole chroma
// samples and one that starts between them (moved back to the sample).
TEST(PictureConverter, ARegionOfThePictureConvertsOnlyWhatItCovers)
{
    constexpr int kW = 64, kH = 48;
    struct Case {
        AVPixelFormat format;
        AVPixelFormat range;  // whose colours the picture shows
    };
    const Case formats[] = {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P}, {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ422P},
                            {AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8},     {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P},
                            {AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P}};
    // Each region lies in one quadrant, and converts to half its size.
    struct Region {
        PictureConverter::Region region;
        int quadrant;
    };
    const Region regions[] = {{{32, 24, 32, 24}, 3}, {{33, 25, 31, 23}, 3}, {{32, 0, 32, 24}, 1}, {{1, 25, 30, 23}, 2}};
    PictureConverter converter;
    for (const Case& c : formats) {
        auto picture = quadrantPicture(kW, kH, c.format);
        ASSERT_TRUE(picture) << av_get_pix_fmt_name(c.format);
        for (const Region& r : regions) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.format)) + " at " + std::to_string(r.region.x) + "," +
                         std::to_string(r.region.y));
            const PictureConverter::Region read =
                PictureConverter::readableRegion(kW, kH, c.format, r.region);
            EXPECT_EQ(read.x + read.width, r.region.x + r.region.width);
            EXPECT_EQ(read.y + read.height, r.region.y + r.region.height);
            const int outW = r.region.width / 2, outH = r.region.height / 2;
            ASSERT_TRUE(converter.convert(picture->picture(), kW, kH, c.format, r.region, outW, outH));
            GuardedRows texture(outW * 4, outH);
            ASSERT_NE(texture.rows(), nullptr);
            converter.copyRows(texture.rows(), outW * 4, outW, outH);
            int wrong = 0;
            for (int y = 1; y < outH - 1; ++y)
                for (int x = 1; x < outW - 1; ++x)
                    wrong += !looksLike(texture.at(x, y), reference(kQuadrants[r.quadrant], c.range));
            EXPECT_EQ(wrong, 0) << "corner: " << describe(texture.at(1, 1));
        }
    }

    // Where a region is read from: moved back to whole chroma samples, clipped
    // to the picture, whole rows for pictures of bits.
    struct Readable {
        AVPixelFormat format;
        PictureConverter::Region asked, read;
    };
    const Readable readable[] = {
        {AV_PIX_FMT_YUV420P, {33, 25, 10, 10}, {32, 24, 11, 11}},
        {AV_PIX_FMT_YUV422P, {33, 25, 10, 10}, {32, 25, 11, 10}},
        {AV_PIX_FMT_GRAY8, {33, 25, 10, 10}, {33, 25, 10, 10}},
        {AV_PIX_FMT_YUV420P, {-4, 40, 100, 100}, {0, 40, 64, 8}},
        {AV_PIX_FMT_MONOWHITE, {33, 25, 10, 10}, {0, 25, 64, 10}},
    };
    for (const Readable& c : readable) {
        const PictureConverter::Region got = PictureConverter::readableRegion(kW, kH, c.format, c.asked);
        EXPECT_EQ(got.x, c.read.x) << av_get_pix_fmt_name(c.format);
        EXPECT_EQ(got.y, c.read.y) << av_get_pix_fmt_name(c.format);
        EXPECT_EQ(got.width, c.read.width) << av_get_pix_fmt_name(c.format);
        EXPECT_EQ(got.height, c.read.height) << av_get_pix_fmt_name(c.format);
    }
}

// Sizes FFmpeg cannot convert between, and pictures it is given none of, are
// refused; the converter goes on with the next good picture.
TEST(PictureConverter, ImpossibleConversionsAreRefusedAndTheNextPictureConverts)
{
    PictureConverter converter;
    auto picture = makePicture(8, 8, AV_PIX_FMT_YUV420P, [](int x, int y) { return quadrantAt(x, y, 8, 8); });
    EXPECT_FALSE(converter.convert(nullptr, 8, 8, AV_PIX_FMT_YUV420P, 8, 8));
    EXPECT_FALSE(converter.convert(picture->picture(), 0, 8, AV_PIX_FMT_YUV420P, 8, 8));
    EXPECT_FALSE(converter.convert(picture->picture(), 8, 8, AV_PIX_FMT_YUV420P, 8, -1));
    EXPECT_FALSE(converter.convert(picture->picture(), 8, 8, AV_PIX_FMT_NONE, 8, 8));
    // Nothing converted: a copy leaves the rows alone.
    GuardedRows texture(32, 8);
    converter.copyRows(texture.rows(), 32, 8, 8);
    EXPECT_EQ(*texture.at(7, 7), 0);
    ASSERT_TRUE(converter.convert(picture->picture(), 8, 8, AV_PIX_FMT_YUV420P, 8, 8));
    converter.copyRows(texture.rows(), 32, 8, 8);
    EXPECT_TRUE(looksLike(texture.at(7, 7), reference(kQuadrants[3], AV_PIX_FMT_YUV420P)));
}

// The largest box of the picture's aspect inside a window's room: the side
// that is too long for the aspect shrinks, and a room of that aspect already
// stays as it is.
TEST(PictureConverter, FittingToAnAspectShrinksTheSideThatIsTooLong)
{
    struct Case {
        PictureSize room;
        float aspect;
        PictureSize fitted;
    };
    const Case cases[] = {
        {{1728, 972}, 4.0f / 3.0f, {1296, 972}},   // 90% of a 1920 x 1080 screen, a 4:3 picture
        {{1152, 921}, 4.0f / 3.0f, {1152, 864}},   // 90% of a 1280 x 1024 screen
        {{640, 480}, 4.0f / 3.0f, {640, 480}},     // the same aspect
        {{1000, 1000}, 16.0f / 9.0f, {1000, 562}}, // truncated, not rounded
        {{0, 480}, 4.0f / 3.0f, {0, 480}},         // no room: as it was
    };
    for (const Case& c : cases) {
        const PictureConverter::Size s = PictureConverter::fitAspect(c.room.width, c.room.height, c.aspect);
        EXPECT_EQ(s.width, c.fitted.width) << c.room.width << "x" << c.room.height;
        EXPECT_EQ(s.height, c.fitted.height) << c.room.width << "x" << c.room.height;
    }
}
