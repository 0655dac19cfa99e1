/*
 * Decodes a camera's audio frames with libavcodec into signed 16-bit mono chunks at kOutputRate,
 * converted by libswresample. Select maps the camera description's codec name to a codec, and for
 * A-law and G.726 to the table's bits per sample, bit rate and channels; OpenAudioDecoder opens a
 * context for it in the params. Reset takes a params set and drops the converter, and Configure
 * swaps the AAC context for one opened on the stream's configuration. DecodeAudio sends one frame
 * and appends every decoded block to the chunk through convert, which rebuilds the converter
 * whenever a block's format, rate or layout changes.
 */
#include "LiveAudioDecoder.h"

#include <cstring>
#include <limits>

#include <log4cplus/loggingmacros.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace ZOR_Player {

namespace {

// A row of the name table; a row whose bitsPerCodedSample is 0 (PCMU-64, MPEG4-GENERIC) leaves the
// params' bits, rate and channels as they were.
struct CodecName {
    const char* name;
    AVCodecID id;
    int bitsPerCodedSample, bitRate, channels;  // 0: the record's own
};

// The camera description's audio codec names.
const CodecName kCodecNames[] = {
    {"PCMU-64", AV_CODEC_ID_PCM_MULAW, 0, 0, 0},      {"PCMA-64", AV_CODEC_ID_PCM_ALAW, 2, 64000, 1},
    {"PCMA-80", AV_CODEC_ID_PCM_ALAW, 3, 80000, 1},   {"PCMA-96", AV_CODEC_ID_PCM_ALAW, 4, 96000, 1},
    {"G726-16", AV_CODEC_ID_ADPCM_G726, 2, 16000, 1}, {"G726-24", AV_CODEC_ID_ADPCM_G726, 3, 24000, 1},
    {"G726-32", AV_CODEC_ID_ADPCM_G726, 4, 32000, 1}, {"G726-40", AV_CODEC_ID_ADPCM_G726, 5, 40000, 1},
    {"MPEG4-GENERIC", AV_CODEC_ID_AAC, 0, 0, 0},
};

// Each output sample takes two bytes, so 512 converted samples grow the chunk by 1024 bytes.
constexpr int kSampleBytes = 2;  // signed 16-bit output

}  // namespace

AUDIOCODECPARAMS::~AUDIOCODECPARAMS()
{
    avcodec_free_context(&context);
}

LiveAudioDecoder::LiveAudioDecoder()
    : packet_(av_packet_alloc()), block_(av_frame_alloc()), logger_(log4cplus::Logger::getInstance("LiveAudioDecoder"))
{
}

LiveAudioDecoder::~LiveAudioDecoder()
{
    swr_free(&swr_);
    av_frame_free(&block_);
    av_packet_free(&packet_);
}

// codecId is cleared first, so a null or unknown name leaves 0; names match exactly, case
// included, and the first match wins.
bool LiveAudioDecoder::Select(const char* name, AUDIOCODECPARAMS& params)
{
    params.codecId = 0;
    if (!name)
        return false;
    for (const CodecName& entry : kCodecNames) {
        if (std::strcmp(entry.name, name) != 0)
            continue;
        params.codecId = entry.id;
        if (entry.bitsPerCodedSample > 0) {
            params.bitsPerCodedSample = entry.bitsPerCodedSample;
            params.bitRate = entry.bitRate;
            params.channels = entry.channels;
        }
        return true;
    }
    return false;
}

// An earlier context in the params is freed only once the decoder is found; a context that fails
// to open is freed too, leaving params.context null.
bool LiveAudioDecoder::OpenAudioDecoder(const char* name, AUDIOCODECPARAMS& params)
{
    if (!Select(name, params))
        return false;
    params.decoder = avcodec_find_decoder(static_cast<AVCodecID>(params.codecId));
    if (!params.decoder)
        return false;
    avcodec_free_context(&params.context);
    params.context = avcodec_alloc_context3(params.decoder);
    AVCodecContext* c = params.context;
    if (!c)
        return false;
    // Opened without extradata: AAC gets its configuration later through Configure, and until then
    // its frames fail to decode.
    c->codec_type = AVMEDIA_TYPE_AUDIO;
    c->codec_id = static_cast<AVCodecID>(params.codecId);
    c->extradata = nullptr;
    c->extradata_size = 0;
    c->workaround_bugs = FF_BUG_AUTODETECT;
    switch (c->codec_id) {
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
        // G.711 is 8000 Hz mono; the decoders do not open without a layout.
        c->sample_rate = kOutputRate;
        av_channel_layout_default(&c->ch_layout, 1);
        break;
    case AV_CODEC_ID_ADPCM_G726:
        // Set from the table's row: "G726-32" is 4 bits per sample at 8000 Hz, which makes the
        // row's 32000 bit/s.
        c->codec_tag = MKTAG('A', 'R', 'A', 'W');
        c->bit_rate = params.bitRate;
        c->sample_rate = kOutputRate;
        av_channel_layout_default(&c->ch_layout, params.channels);
        c->bits_per_coded_sample = params.bitsPerCodedSample;
        c->frame_size = kG726FrameSize;
        break;
    default:
        break;
    }
    if (avcodec_open2(c, params.decoder, nullptr) < 0) {
        avcodec_free_context(&params.context);
        return false;
    }
    return true;
}

// Clearing the converter's key makes the next block build a new converter; the failure line is
// armed again for the new params.
void LiveAudioDecoder::Reset(const AudioParamsPtr& params)
{
    params_ = params;
    swr_free(&swr_);
    swrFormat_ = -1;
    swrRate_ = 0;
    swrLayout_ = 0;
    failureLogged_ = false;
}

// The new context is opened before the old one is freed, so a refused configuration keeps the
// current context and its decoding as they were.
bool LiveAudioDecoder::Configure(const std::uint8_t* config, int size)
{
    AUDIOCODECPARAMS* params = params_.get();
    if (!params || !params->decoder || params->codecId != AV_CODEC_ID_AAC || !config || size <= 0)
        return false;
    AVCodecContext* c = avcodec_alloc_context3(params->decoder);
    if (!c)
        return false;
    c->codec_type = AVMEDIA_TYPE_AUDIO;
    c->codec_id = AV_CODEC_ID_AAC;
    c->workaround_bugs = FF_BUG_AUTODETECT;
    // libavcodec reads past the end of extradata, so the copy gets zeroed padding behind it.
    c->extradata = static_cast<std::uint8_t*>(av_mallocz(static_cast<std::size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (c->extradata) {
        std::memcpy(c->extradata, config, static_cast<std::size_t>(size));
        c->extradata_size = size;
    }
    if (!c->extradata || avcodec_open2(c, params->decoder, nullptr) < 0) {
        avcodec_free_context(&c);
        LOG4CPLUS_WARN(logger_, "the stream's AAC configuration is refused; the audio stays silent");
        return false;
    }
    avcodec_free_context(&params->context);
    params->context = c;
    swr_free(&swr_);
    swrFormat_ = -1;
    swrRate_ = 0;
    swrLayout_ = 0;
    failureLogged_ = false;
    return true;
}

// The priming samples as whole microseconds at the context's rate, rounded down; 0 for any codec
// but AAC or while the rate is not positive.
std::int64_t LiveAudioDecoder::DelayUs() const
{
    const AVCodecContext* c = params_ ? params_->context : nullptr;
    if (!c || params_->codecId != AV_CODEC_ID_AAC || c->sample_rate <= 0)
        return 0;
    return std::int64_t(kAacPrimingSamples) * 1000000 / c->sample_rate;
}

bool LiveAudioDecoder::DecodeAudio(const std::uint8_t* data, int size, SoundChunk& chunk)
{
    AVCodecContext* context = params_ ? params_->context : nullptr;
    if (!context || !packet_ || !block_ || !data || size <= 0)
        return false;
    // packet_ only borrows the caller's bytes for this one send.
    packet_->data = const_cast<std::uint8_t*>(data);
    packet_->size = size;
    int r = avcodec_send_packet(context, packet_);
    av_packet_unref(packet_);
    bool any = false;
    // EAGAIN is not a failure: the receive loop below still drains the blocks already decoded. Any
    // other error is logged once until the next Reset or Configure.
    if (r < 0 && r != AVERROR(EAGAIN)) {
        // AAC without its configuration fails every frame: one line tells.
        if (!failureLogged_)
            LOG4CPLUS_WARN(logger_, "audio frames do not decode (" << r << "); the audio stays silent");
        failureLogged_ = true;
        return false;
    }
    // Every block the packet gave is converted and appended; a block that fails to convert does
    // not stop the later ones.
    while (avcodec_receive_frame(context, block_) >= 0) {
        any = convert(block_, chunk) || any;
        av_frame_unref(block_);
    }
    return any && chunk.length > 0;
}

bool LiveAudioDecoder::convert(const AVFrame* block, SoundChunk& chunk)
{
    if (block->nb_samples <= 0 || block->sample_rate <= 0)
        return false;
    const std::uint64_t layout = block->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? block->ch_layout.u.mask : 0;
    // A layout that is not in native order counts as 0 and gets a fresh converter for every block.
    if (!swr_ || swrFormat_ != block->format || swrRate_ != block->sample_rate || swrLayout_ != layout || layout == 0) {
        swr_free(&swr_);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        AVChannelLayout in = block->ch_layout;  // swresample takes it non-const; only read
        if (swr_alloc_set_opts2(&swr_, &mono, AV_SAMPLE_FMT_S16, kOutputRate, &in,
                                static_cast<AVSampleFormat>(block->format), block->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr_) < 0) {
            swr_free(&swr_);
            return false;
        }
        swrFormat_ = block->format;
        swrRate_ = block->sample_rate;
        swrLayout_ = layout;
    }
    // An upper bound that includes the samples the converter still buffers, e.g. about 512 for
    // 1024 input samples at 16000 Hz.
    const int room = swr_get_out_samples(swr_, block->nb_samples);
    if (room <= 0)
        return false;
    const std::uint64_t bytes = chunk.length + static_cast<std::uint64_t>(room) * kSampleBytes;
    // The chunk never grows past INT_MAX bytes.
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        return false;
    // av_realloc keeps the bytes already in the chunk; when it fails, chunk.data stays as it was.
    std::uint8_t* grown = static_cast<std::uint8_t*>(av_realloc(chunk.data, static_cast<std::size_t>(bytes)));
    if (!grown)
        return false;
    chunk.data = grown;
    std::uint8_t* out = grown + chunk.length;
    const int made =
        swr_convert(swr_, &out, room, const_cast<const std::uint8_t**>(block->extended_data), block->nb_samples);
    if (made <= 0)
        return false;
    // Only the samples actually made are counted, which may be fewer than the room reserved.
    chunk.length += static_cast<std::uint32_t>(made) * kSampleBytes;
    return true;
}

}  // namespace ZOR_Player
