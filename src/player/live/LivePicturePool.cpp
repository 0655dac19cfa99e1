#include "LivePicturePool.h"

#include <sys/mman.h>

#include <algorithm>

#include <log4cplus/loggingmacros.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
}

namespace ZOR_Player {

namespace {

// Line alignment of the planes, in bytes: at least what the decoder asks for
// and what the SIMD paths of the decoder and the converters read at a time.
constexpr int kLineAlignment = 64;
// The decoders read and write a little past a plane's last line.
constexpr std::size_t kTailPadding = AV_INPUT_BUFFER_PADDING_SIZE + kLineAlignment;

// What a buffer handed out carries to its release: the pool it goes back to
// and its size.
struct Holder {
    std::shared_ptr<LivePicturePool> pool;
    std::size_t size;
};

// Buffers of a picture's size come straight from the system and go straight
// back, so that a buffer given up lowers the process's memory at once.
std::uint8_t* mapBuffer(std::size_t size)
{
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return data == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(data);
}

void unmapBuffer(std::uint8_t* data, std::size_t size)
{
    munmap(data, size);
}

}  // namespace

std::shared_ptr<LivePicturePool> LivePicturePool::Create(std::size_t idleMax)
{
    return std::shared_ptr<LivePicturePool>(new LivePicturePool(idleMax));
}

LivePicturePool::LivePicturePool(std::size_t idleMax)
    : idleMax_(idleMax), logger_(log4cplus::Logger::getInstance("LivePicturePool"))
{
}

LivePicturePool::~LivePicturePool()
{
    // Only once nothing is handed out: every buffer holds the pool.
    for (std::uint8_t* data : spare_)
        unmapBuffer(data, spareSize_);
}

void LivePicturePool::Attach(AVCodecContext* context)
{
    if (!context || !context->codec || !(context->codec->capabilities & AV_CODEC_CAP_DR1))
        return;
    context->opaque = this;
    context->get_buffer2 = &LivePicturePool::GetBuffer;
}

AVBufferRef* LivePicturePool::Get(std::size_t size)
{
    if (size == 0)
        return nullptr;
    std::uint8_t* data = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (size != spareSize_) {
            // Pictures of another size from now on: the spares of the old one go.
            for (std::uint8_t* old : spare_)
                unmapBuffer(old, spareSize_);
            spare_.clear();
            spareSize_ = size;
        }
        if (!spare_.empty()) {
            data = spare_.back();
            spare_.pop_back();
        }
    }
    if (!data)
        data = mapBuffer(size);
    if (!data)
        return nullptr;
    auto* holder = new (std::nothrow) Holder{shared_from_this(), size};
    AVBufferRef* buffer = holder ? av_buffer_create(data, size, &LivePicturePool::Release, holder, 0) : nullptr;
    if (!buffer) {
        delete holder;
        unmapBuffer(data, size);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++handedOut_;
    return buffer;
}

void LivePicturePool::Put(std::uint8_t* data, std::size_t size)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --handedOut_;
        if (size == spareSize_ && spare_.size() < idleMax_) {
            spare_.push_back(data);
            return;
        }
    }
    unmapBuffer(data, size);
}

void LivePicturePool::Release(void* opaque, std::uint8_t* data)
{
    std::unique_ptr<Holder> holder(static_cast<Holder*>(opaque));
    holder->pool->Put(data, holder->size);
}

std::size_t LivePicturePool::Spare() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return spare_.size();
}

std::size_t LivePicturePool::HandedOut() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handedOut_;
}

int LivePicturePool::GetBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    auto* pool = static_cast<LivePicturePool*>(context->opaque);
    const auto format = static_cast<AVPixelFormat>(frame->format);
    if (!pool || context->codec_type != AVMEDIA_TYPE_VIDEO || frame->width <= 0 || frame->height <= 0)
        return avcodec_default_get_buffer2(context, frame, flags);
    // The decoder writes whole macroblocks, and past the edges by the
    // alignment it asks for.
    int width = frame->width, height = frame->height;
    int strideAlign[AV_NUM_DATA_POINTERS] = {0};
    avcodec_align_dimensions2(context, &width, &height, strideAlign);
    int lines[4] = {0};
    if (av_image_fill_linesizes(lines, format, width) < 0)
        return avcodec_default_get_buffer2(context, frame, flags);
    ptrdiff_t pitches[4] = {0};
    for (int i = 0; i < 4; ++i) {
        const int align = std::max(kLineAlignment, strideAlign[i]);
        lines[i] = (lines[i] + align - 1) / align * align;
        pitches[i] = lines[i];
    }
    std::size_t planes[4] = {0};
    if (av_image_fill_plane_sizes(planes, format, height, pitches) < 0)
        return avcodec_default_get_buffer2(context, frame, flags);
    std::size_t size = kTailPadding;
    for (std::size_t plane : planes)
        size += plane;
    AVBufferRef* buffer = pool->Get(size);
    if (!buffer) {
        LOG4CPLUS_WARN(pool->logger_, "no memory for a picture of " << size << " bytes");
        return AVERROR(ENOMEM);
    }
    frame->buf[0] = buffer;
    std::uint8_t* at = buffer->data;  // page aligned
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = planes[i] ? at : nullptr;
        frame->linesize[i] = planes[i] ? lines[i] : 0;
        at += planes[i];
    }
    frame->extended_data = frame->data;
    return 0;
}

}  // namespace ZOR_Player
