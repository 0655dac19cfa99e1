#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "PictureCopier.h"

using ZOR_Player::PictureCopier;

namespace {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Picture = std::unique_ptr<AVFrame, FrameFree>;

// A reference-counted decoded picture, every plane filled with value.
Picture decoded(int width, int height, std::uint8_t value, AVPixelFormat format = AV_PIX_FMT_YUV420P)
{
    Picture p(av_frame_alloc());
    p->width = width;
    p->height = height;
    p->format = format;
    p->pts = value;
    EXPECT_EQ(av_frame_get_buffer(p.get(), 0), 0);
    for (int plane = 0; plane < 4 && p->data[plane]; ++plane) {
        const int rows = plane == 0 ? height : (height + 1) / 2;
        std::memset(p->data[plane], value, static_cast<std::size_t>(p->linesize[plane]) * rows);
    }
    return p;
}

// Whether every pixel of every plane of a YUV 4:2:0 picture is value.
bool filledWith(const AVFrame* p, std::uint8_t value)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? p->height : (p->height + 1) / 2;
        const int columns = plane == 0 ? p->width : (p->width + 1) / 2;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                if (p->data[plane][static_cast<std::size_t>(y) * p->linesize[plane] + x] != value)
                    return false;
    }
    return true;
}

Picture copy(PictureCopier& copier, int width, int height, std::uint8_t value)
{
    Picture source = decoded(width, height, value);
    return Picture(copier.Copy(source.get()));
}

}  // namespace

// Pictures of another size than the fixed one are converted into buffers of
// the copier's pool: once the pictures are freed, the next ones get the same
// buffers back, with their own content.
TEST(PictureCopier, ConvertedPicturesReuseThePoolsBuffers)
{
    PictureCopier copier;
    Picture first = copy(copier, 320, 240, 50);  // fixes the geometry
    ASSERT_TRUE(first);
    std::set<std::uint8_t*> handed;
    std::size_t bufferSize = 0;
    {
        std::vector<Picture> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(copy(copier, 160, 120, 100));
            ASSERT_TRUE(held.back());
            EXPECT_EQ(held.back()->width, 320);
            EXPECT_EQ(held.back()->height, 240);
            EXPECT_TRUE(filledWith(held.back().get(), 100));
            ASSERT_TRUE(held.back()->buf[0]);
            handed.insert(held.back()->data[0]);
            bufferSize = held.back()->buf[0]->size;
        }
        EXPECT_EQ(handed.size(), 3u);
    }
    // Blocks of the same size taken meanwhile: freed memory would go to them.
    std::vector<std::unique_ptr<std::uint8_t[]>> others;
    for (int i = 0; i < 3; ++i)
        others.emplace_back(new std::uint8_t[bufferSize]);
    for (int i = 0; i < 3; ++i) {
        Picture again = copy(copier, 160, 120, static_cast<std::uint8_t>(110 + i));
        ASSERT_TRUE(again);
        EXPECT_TRUE(handed.count(again->data[0])) << "a new buffer for picture " << i;
        EXPECT_TRUE(filledWith(again.get(), static_cast<std::uint8_t>(110 + i)));
        EXPECT_EQ(again->pts, 110 + i);
    }
    // A picture of the fixed geometry hands its own buffers over.
    Picture same = decoded(320, 240, 70);
    std::uint8_t* const data = same->data[0];
    Picture kept(copier.Copy(same.get()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->data[0], data);
    EXPECT_FALSE(same->buf[0]);
}

// A picture without reference-counted buffers (the decoder keeps them) is
// copied into the pool's buffers, which come back as well.
TEST(PictureCopier, UncountedPicturesAreCopiedIntoThePool)
{
    PictureCopier copier;
    Picture owned = decoded(64, 48, 30);
    AVFrame view = *owned;  // the same planes, not counted
    for (AVBufferRef*& b : view.buf)
        b = nullptr;
    std::uint8_t* first = nullptr;
    for (int i = 0; i < 2; ++i) {
        Picture picture(copier.Copy(&view));
        ASSERT_TRUE(picture);
        EXPECT_NE(picture->data[0], owned->data[0]);
        EXPECT_TRUE(filledWith(picture.get(), 30));
        if (i == 0)
            first = picture->data[0];
        else
            EXPECT_EQ(picture->data[0], first);
    }
}

// After Reset the next picture fixes a new geometry and the pool is made for
// it; pictures of the old pool, and of a copier gone, stay whole until freed
// (the sanitizer build checks that nothing is freed under them).
TEST(PictureCopier, NewGeometryGetsANewPoolAndHeldPicturesOutliveIt)
{
    auto copier = std::make_unique<PictureCopier>();
    ASSERT_TRUE(copy(*copier, 64, 48, 1));
    Picture small = copy(*copier, 32, 24, 40);
    ASSERT_TRUE(small);
    const int smallSize = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, 64, 48, 1);

    copier->Reset();
    ASSERT_TRUE(copy(*copier, 640, 480, 1));
    Picture large = copy(*copier, 32, 24, 80);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->width, 640);
    EXPECT_GE(large->buf[0]->size, static_cast<std::size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, 640, 480, 1)));
    EXPECT_TRUE(filledWith(large.get(), 80));
    EXPECT_LT(small->buf[0]->size, large->buf[0]->size);

    copier.reset();
    EXPECT_EQ(small->width, 64);
    EXPECT_GE(small->buf[0]->size, static_cast<std::size_t>(smallSize));
    EXPECT_TRUE(filledWith(small.get(), 40));
    EXPECT_TRUE(filledWith(large.get(), 80));
}
