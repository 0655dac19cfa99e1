/*
 * Finds the FFmpeg decoder for a player's codec and opens a decoding context for it, tuned for
 * speed, one thread and a picture-size cap. Open looks the codec up through CodecTable, which must
 * mark it as played, then closes any open context and opens a fresh one. H.264 also gets tolerance
 * and error-concealment settings. Every failure throws std::runtime_error, and a context that
 * fails to open is freed before the throw.
 */
#include "VideoDecoder.h"

#include <cstdint>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CodecTable.h"
#include "Codes.h"
#include "PictureLimit.h"

namespace ZOR_Player {

VideoDecoder::~VideoDecoder()
{
    Close();
}

void VideoDecoder::Open(int codecId, bool chunks)
{
    const AVCodec* found = Find(codecId);
    if (!decoder_)
        decoder_ = found;
    // Find has already run, so an unsupported codec throws before this point; after Close,
    // context_ is null until OpenContext returns, and it stays null if OpenContext throws.
    Close();
    context_ = OpenContext(decoder_, codecId, chunks);
}

void VideoDecoder::Close()
{
    // avcodec_free_context accepts a null context and nulls the pointer, so Close may run
    // repeatedly, including from the destructor.
    avcodec_free_context(&context_);
}

const AVCodec* VideoDecoder::Find(int codecId)
{
    const CodecTable::Row& row = CodecTable::row(codecId);
    if (!row.played)
        throw std::runtime_error("codec not supported");
    const AVCodec* decoder = avcodec_find_decoder(row.codecId);
    if (!decoder)
        throw std::runtime_error(" Codec Not loaded");
    return decoder;
}

AVCodecContext* VideoDecoder::OpenContext(const AVCodec* decoder, int codecId, bool chunks)
{
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (!context)
        throw std::runtime_error("[CH264Filter]: Can't allocate pCodecCtx_!");
    // Speed over strictness.
    context->flags2 |= AV_CODEC_FLAG2_FAST;
    if (chunks)
        context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    context->err_recognition = AV_EF_CAREFUL;
    context->thread_count = 1;
    // The decoder refuses larger pictures before it allocates for them.
    context->max_pixels = static_cast<std::int64_t>(PictureLimit::kMaxSide) * PictureLimit::kMaxSide;
    // No extradata is given, so the H.264 parameter sets must arrive inside the packets
    // themselves.
    if (codecId == CODEC_H264) {
        context->extradata = nullptr;
        context->extradata_size = 0;
        context->codec_type = AVMEDIA_TYPE_VIDEO;
        context->codec_id = AV_CODEC_ID_H264;
        context->codec_tag = MKTAG('H', '2', '6', '4');
        context->workaround_bugs = FF_BUG_AUTODETECT | FF_BUG_MS;
        context->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
        context->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
        context->skip_loop_filter = AVDISCARD_DEFAULT;
        context->skip_idct = AVDISCARD_DEFAULT;
        context->skip_frame = AVDISCARD_DEFAULT;
    }
    if (avcodec_open2(context, decoder, nullptr) < 0) {
        avcodec_free_context(&context);
        throw std::runtime_error("Can't open video codec!");
    }
    return context;
}

}  // namespace ZOR_Player
