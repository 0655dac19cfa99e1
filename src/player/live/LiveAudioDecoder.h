#pragma once
#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include "SoundChunk.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace ZOR_Player {

// The audio decoder a camera's audio codec name selects. The context is
// owned: freed with the record.
struct AUDIOCODECPARAMS {
    AUDIOCODECPARAMS() = default;
    ~AUDIOCODECPARAMS();
    AUDIOCODECPARAMS(const AUDIOCODECPARAMS&) = delete;
    AUDIOCODECPARAMS& operator=(const AUDIOCODECPARAMS&) = delete;

    int codecId = 0;
    const AVCodec* decoder = nullptr;
    AVCodecContext* context = nullptr;
    int bitsPerCodedSample = 16;
    int bitRate = 32000;  // bits per second
    int channels = 1;
};

using AudioParamsPtr = boost::shared_ptr<AUDIOCODECPARAMS>;

// Decodes a camera's audio frames into sound chunks of signed 16-bit mono
// samples at 8000 Hz, whatever the decoder gives (AAC: float planar at its
// own rate), through libswresample. One thread at a time (the live player's
// audio decoder thread, or Init's with that thread stopped).
class LiveAudioDecoder {
public:
    static constexpr int kOutputRate = 8000;  // Hz, what the sound output plays
    // The frame size a G.726 decoder is set up with.
    static constexpr int kG726FrameSize = 1024;
    // Samples of an AAC encoder's priming.
    static constexpr int kAacPrimingSamples = 1024;

    LiveAudioDecoder();
    ~LiveAudioDecoder();
    LiveAudioDecoder(const LiveAudioDecoder&) = delete;
    LiveAudioDecoder& operator=(const LiveAudioDecoder&) = delete;

    // Sets the record's codec id and, where the table gives them, bits per
    // coded sample, bit rate and channels for an audio codec name (exact,
    // case-sensitive); false for a null or unknown name.
    static bool Select(const char* name, AUDIOCODECPARAMS& params);
    // Opens the decoder for the name into params; false when the name is
    // unknown or the decoder does not open (params then holds no context).
    static bool OpenAudioDecoder(const char* name, AUDIOCODECPARAMS& params);

    // Decodes with params (held until the next Reset); false when nothing.
    void Reset(const AudioParamsPtr& params);
    const AudioParamsPtr& Params() const { return params_; }
    // Reopens an AAC decoder with the stream's AudioSpecificConfig (raw
    // AAC decodes only with it); false, decoder unchanged, for another
    // codec or a configuration the decoder refuses.
    bool Configure(const std::uint8_t* config, int size);
    // How far (us) the decoded sound lags the times of the frames it came
    // from: AAC encoders put one frame of priming (1024 samples at the
    // stream's rate) ahead of the sound, which RTP does not signal; 0 for
    // the others.
    std::int64_t DelayUs() const;
    // Decodes one frame's payload; the chunk gets every sample it gave.
    // False (chunk untouched) when it gave none.
    bool DecodeAudio(const std::uint8_t* data, int size, SoundChunk& chunk);

private:
    // Appends a decoded block, converted, to the chunk; false on failure.
    bool convert(const AVFrame* block, SoundChunk& chunk);

    AudioParamsPtr params_;
    AVPacket* packet_ = nullptr;
    AVFrame* block_ = nullptr;
    SwrContext* swr_ = nullptr;
    // The input the converter was made for.
    int swrFormat_ = -1, swrRate_ = 0;
    std::uint64_t swrLayout_ = 0;
    bool failureLogged_ = false;
    log4cplus::Logger logger_;
};

}  // namespace ZOR_Player
