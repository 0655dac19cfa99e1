// Picture scaling, white pictures and blending of the display base, through a
// back-end that keeps what it is asked to show.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "RecordingVideo.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

// avcodec_free_context takes the pointer's address and nulls it, so the deleter passes the address
// of its own copy.
struct ContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
typedef std::unique_ptr<AVCodecContext, ContextDeleter> ContextPtr;

// A back-end configured for a display of the given size and format.
struct Display {
    // The context has no codec; it carries only the size and pixel format handed to ConfigAPI with
    // an empty rectangle.
    Display(int width, int height, AVPixelFormat format) : context(avcodec_alloc_context3(nullptr))
    {
        context->width = width;
        context->height = height;
        context->pix_fmt = format;
        video.ConfigAPI(ZOR_Player::tagRECT(), context.get(), nullptr);
    }
    // This is the byte count of one picture packed with alignment 1, so each plane follows the
    // previous one without padding. For 64 x 48 YUV420P that is 3072 + 2 * 768 = 4608.
    int size() const { return av_image_get_buffer_size(context->pix_fmt, context->width, context->height, 1); }
    // The bytes of the only picture shown so far.
    Bytes shown()
    {
        // Exactly one recorded picture is expected. Otherwise the test fails and an empty result
        // is returned, so the comparison that follows fails as well.
        auto pictures = video.pictures();
        EXPECT_EQ(pictures.size(), 1u);
        if (pictures.size() != 1 || !pictures[0])
            return {};
        const AVFrame* f = pictures[0]->picture();
        EXPECT_EQ(f->width, context->width);
        EXPECT_EQ(f->height, context->height);
        EXPECT_EQ(f->format, context->pix_fmt);
        // Copies size() bytes from data[0], which covers every plane only when the shown picture
        // is packed from data[0].
        return Bytes(f->data[0], f->data[0] + size());
    }
    ContextPtr context;
    RecordingVideo video;
};

// A picture allocated exactly (alignment 1) and filled with a pattern.
// format < 0 leaves the picture's format unset.
boost::shared_ptr<ZOR::CAVFrame> picture(int width, int height, AVPixelFormat format, int seed, bool withFormat = true)
{
    // Alignment 1 packs all planes into one buffer starting at data[0], so the fill loop below
    // reaches every plane through data[0].
    AVFrame* f = av_frame_alloc();
    EXPECT_GE(av_image_alloc(f->data, f->linesize, width, height, format, 1), 0);
    const int size = av_image_get_buffer_size(format, width, height, 1);
    for (int i = 0; i < size; ++i)
        f->data[0][i] = static_cast<std::uint8_t>((i * 7 + seed * 31 + (i / width) * 3) & 0xFF);
    f->width = width;
    f->height = height;
    // With the format unset, the shown picture must be read in the display's format, as the
    // "format unset" case checks.
    f->format = withFormat ? format : AV_PIX_FMT_NONE;
    return boost::shared_ptr<ZOR::CAVFrame>(new ZOR::CAVFrame(f));
}

// What a bicubic sws_scale makes of the picture in the display's size and format.
Bytes reference(const AVFrame* source, AVPixelFormat sourceFormat, const Display& d)
{
    const AVCodecContext* c = d.context.get();
    // The expected bytes come from a separate bicubic sws_scale from the source format. ScaleImage
    // must match them byte for byte, not just roughly.
    SwsContext* sws = sws_getContext(source->width, source->height, sourceFormat, c->width, c->height, c->pix_fmt,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    Bytes out(static_cast<std::size_t>(d.size()));
    std::uint8_t* planes[4];
    int linesizes[4];
    // Lays the planes over out with alignment 1, the same packing that shown() copies.
    av_image_fill_arrays(planes, linesizes, out.data(), c->pix_fmt, c->width, c->height, 1);
    sws_scale(sws, source->data, source->linesize, 0, source->height, planes, linesizes);
    sws_freeContext(sws);
    return out;
}

// Halves with truncation, so 3 and 4 give 3, and ScaleImage's blend must round the same way. b
// must be at least as long as a.
Bytes average(const Bytes& a, const Bytes& b)
{
    Bytes out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = static_cast<std::uint8_t>((a[i] + b[i]) >> 1);
    return out;
}

// Reads size bytes from data[0], which covers every plane only for pictures made by picture()
// above.
Bytes bytesOf(const boost::shared_ptr<ZOR::CAVFrame>& p, int size)
{
    return Bytes(p->picture()->data[0], p->picture()->data[0] + size);
}

}  // namespace

// ScaleImage with a zero source size and no pictures shows white: 235 in every luma byte and 128
// in both chroma planes, whatever the format.
TEST(VideoBase, WhitePictureCoversEveryPlane)
{
    struct Case {
        int width;
        int height;
        AVPixelFormat format;
    } cases[] = {
        {64, 48, AV_PIX_FMT_YUV420P},
        {33, 17, AV_PIX_FMT_YUV420P},
        {64, 48, AV_PIX_FMT_YUVJ422P},
        {1280, 720, AV_PIX_FMT_YUVJ422P},
        {30, 20, AV_PIX_FMT_YUV444P},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.format)) + " " + std::to_string(c.width));
        Display d(c.width, c.height, c.format);
        EXPECT_EQ(d.video.ScaleImage(0, 0, {}, {}), 0);
        const Bytes shown = d.shown();
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(c.format);
        const std::size_t luma = static_cast<std::size_t>(c.width) * c.height;
        // AV_CEIL_RSHIFT rounds odd sizes up: 33 x 17 in 4:2:0 gives 17 x 9 = 153 samples per
        // chroma plane.
        const std::size_t chroma = static_cast<std::size_t>(AV_CEIL_RSHIFT(c.width, desc->log2_chroma_w)) *
                                   AV_CEIL_RSHIFT(c.height, desc->log2_chroma_h);
        ASSERT_EQ(shown.size(), luma + 2 * chroma);
        // The same 235 luma is expected for the full-range YUVJ422P display.
        Bytes expected(luma, 235);
        expected.resize(shown.size(), 128);
        EXPECT_EQ(shown, expected);
    }
}

TEST(VideoBase, ScaledPictureMatchesBicubicScaling)
{
    struct Case {
        const char* name;
        int sourceWidth;
        int sourceHeight;
        AVPixelFormat sourceFormat;
        bool formatSet;
        int width;
        int height;
        AVPixelFormat format;
    } cases[] = {
        {"down", 160, 120, AV_PIX_FMT_YUV420P, true, 64, 48, AV_PIX_FMT_YUV420P},
        {"same size", 64, 48, AV_PIX_FMT_YUV420P, true, 64, 48, AV_PIX_FMT_YUV420P},
        {"up, odd size", 33, 17, AV_PIX_FMT_YUV420P, true, 100, 61, AV_PIX_FMT_YUV420P},
        // The live player's placeholder over a full-range 4:2:2 display: read
        // in its own format, never in the display's (which would over-read).
        {"placeholder", 320, 240, AV_PIX_FMT_YUV420P, true, 1280, 720, AV_PIX_FMT_YUVJ422P},
        {"format unset: the display's", 80, 60, AV_PIX_FMT_YUVJ422P, false, 64, 48, AV_PIX_FMT_YUVJ422P},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Display d(c.width, c.height, c.format);
        auto source = picture(c.sourceWidth, c.sourceHeight, c.sourceFormat, 3, c.formatSet);
        EXPECT_EQ(d.video.ScaleImage(c.sourceWidth, c.sourceHeight, {}, source), 0);
        // The reference reads the source in c.sourceFormat. In the unset case that equals the
        // display's format, so both reads agree.
        EXPECT_EQ(d.shown(), reference(source->picture(), c.sourceFormat, d));
    }
}

TEST(VideoBase, BlendAveragesWithAMatchingPictureOnly)
{
    Display d(64, 48, AV_PIX_FMT_YUV420P);
    auto source = picture(160, 120, AV_PIX_FMT_YUV420P, 1);
    auto partner = picture(64, 48, AV_PIX_FMT_YUV420P, 2);
    const Bytes partnerBytes = bytesOf(partner, d.size());
    const Bytes scaled = reference(source->picture(), AV_PIX_FMT_YUV420P, d);

    // With a partner of the display's size and format, the shown picture is the truncated average
    // of the bicubic scale and the partner.
    EXPECT_EQ(d.video.ScaleImage(160, 120, partner, source), 0);
    EXPECT_EQ(d.shown(), average(scaled, partnerBytes));
    EXPECT_EQ(bytesOf(partner, d.size()), partnerBytes);  // the partner is left as it was

    // A white placeholder at half strength over the partner.
    Display white(64, 48, AV_PIX_FMT_YUV420P);
    // With no source, the white picture is blended with the partner instead.
    white.video.ScaleImage(0, 0, partner, {});
    Bytes plain(static_cast<std::size_t>(64 * 48), 235);
    plain.resize(static_cast<std::size_t>(white.size()), 128);
    EXPECT_EQ(white.shown(), average(plain, partnerBytes));

    // Partners of another size or format, or not laid out from data[0], are
    // not blended: the scaled picture is shown as it is.
    AVFrame* padded = av_frame_alloc();
    // Width 66 with 64-byte alignment makes av_frame_get_buffer pad each row past the width, so
    // the planes are not packed from data[0].
    padded->width = 66;
    padded->height = 48;
    padded->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(padded, 64), 0);
    boost::shared_ptr<ZOR::CAVFrame> paddedPartner(new ZOR::CAVFrame(padded));
    struct Case {
        const char* name;
        int width;
        boost::shared_ptr<ZOR::CAVFrame> partner;
    } cases[] = {
        {"other size", 64, picture(32, 24, AV_PIX_FMT_YUV420P, 4)},
        {"other format", 64, picture(64, 48, AV_PIX_FMT_YUVJ422P, 4)},
        {"padded rows", 66, paddedPartner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The display takes the case's width, so the padded partner matches in size and format and
        // is turned away only for its layout.
        Display other(c.width, 48, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(other.video.ScaleImage(160, 120, c.partner, source), 0);
        EXPECT_EQ(other.shown(), reference(source->picture(), AV_PIX_FMT_YUV420P, other));
    }

    // Count 0 changes nothing.
    auto into = picture(64, 48, AV_PIX_FMT_YUV420P, 5);
    const Bytes before = bytesOf(into, d.size());
    // Count 0 returns 1 and leaves into untouched. With count d.size(), that many bytes of into
    // are replaced in place by the average with the partner.
    EXPECT_EQ(d.video.BlendImages(into, partner, 0), 1);
    EXPECT_EQ(bytesOf(into, d.size()), before);
    EXPECT_EQ(d.video.BlendImages(into, partner, d.size()), 1);
    EXPECT_EQ(bytesOf(into, d.size()), average(before, partnerBytes));
}

TEST(VideoBase, FailuresAndResults)
{
    auto source = picture(40, 30, AV_PIX_FMT_YUV420P, 1);
    // A RecordingVideo never given ConfigAPI refuses to scale with a negative result and records
    // nothing, while Redraw still returns 0.
    RecordingVideo unconfigured;
    EXPECT_LT(unconfigured.ScaleImage(40, 30, {}, source), 0);
    EXPECT_TRUE(unconfigured.pictures().empty());
    EXPECT_EQ(unconfigured.Redraw(), 0);

    Display d(64, 48, AV_PIX_FMT_YUV420P);
    EXPECT_LT(d.video.ScaleImage(80, 30, {}, source), 0);  // wider than the picture
    // A zero width is refused as well, and neither refusal records a picture.
    EXPECT_LT(d.video.ScaleImage(0, 30, {}, source), 0);
    EXPECT_TRUE(d.video.pictures().empty());
    // Once this value is set, ScaleImage returns -3 for a picture it otherwise accepts.
    d.video.setDisplayResult(-3);
    EXPECT_EQ(d.video.ScaleImage(40, 30, {}, source), -3);
}
