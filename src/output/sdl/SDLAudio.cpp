#include "SDLAudio.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include <log4cplus/loggingmacros.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ZOR_Player {

namespace {

// Signed 16-bit samples: the bytes of one.
constexpr std::uint32_t kSampleBytes = 2;

extern "C" void VideoSDLAudioCallback(void* userdata, Uint8* stream, int length)
{
    try {
        static_cast<SDLAudio*>(userdata)->Fill(stream, length);
    } catch (...) {
        std::memset(stream, 0, static_cast<std::size_t>(std::max(length, 0)));
    }
}

}  // namespace

SDLAudio::SDLAudio() : logger_(log4cplus::Logger::getInstance("SDLAudio"))
{
}

SDLAudio::~SDLAudio()
{
    Close();
    for (; subsystemStarts_ > 0; --subsystemStarts_)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::uint64_t SDLAudio::BytesFor(std::chrono::microseconds time)
{
    return time.count() <= 0 ? 0 : static_cast<std::uint64_t>(time.count()) * kFrequency / 1000000 * kSampleBytes;
}

std::chrono::microseconds SDLAudio::TimeOf(std::uint64_t bytes)
{
    return std::chrono::microseconds(static_cast<std::int64_t>(bytes / kSampleBytes * 1000000 / kFrequency));
}

int SDLAudio::DeviceSamples(const AVCodecContext* audio)
{
    return audio && audio->frame_size > 0 ? std::min(audio->frame_size, kDefaultSamples) : kDefaultSamples;
}

void SDLAudio::PushChunk(SoundChunkPtr sc)
{
    assert(sc.get());
    if (!sc)
        return;
    std::lock_guard<std::mutex> lock(ringMutex_);
    // A full ring first loses its oldest chunk.
    if (count_ == static_cast<unsigned>(kRingSlots)) {
        queuedBytes_ -= slots_[read_]->length;
        slots_[read_].reset();
        read_ = (read_ + 1) % kRingSlots;
        --count_;
    }
    const std::uint32_t newest = sc->length;
    queuedBytes_ += newest;
    slots_[write_] = std::move(sc);
    write_ = (write_ + 1) % kRingSlots;
    ++count_;
    // A device slower than the camera falls behind: the oldest sound goes
    // while the new chunk would start more than the bound from now.
    const std::uint64_t most = BytesFor(std::chrono::milliseconds(kMaxBacklogMs));
    while (count_ > 1 && queuedBytes_ - newest + currentLeft() > most) {
        queuedBytes_ -= slots_[read_]->length;
        slots_[read_].reset();
        read_ = (read_ + 1) % kRingSlots;
        --count_;
    }
    ringCondition_.notify_all();
}

void SDLAudio::SetVolume(int volume)
{
    volume_ = std::clamp(volume, 0, kMaxVolume);
}

int SDLAudio::GetVolume()
{
    return volume_;
}

bool SDLAudio::Play()
{
    const SDL_AudioDeviceID device = device_;
    if (device == 0)
        return false;
    SDL_PauseAudioDevice(device, 0);
    return true;
}

int SDLAudio::Init()
{
    const int r = SDL_InitSubSystem(SDL_INIT_AUDIO);
    if (r < 0) {
        // The player's warning tells what this means; SDL's reason goes beside it.
        LOG4CPLUS_INFO(logger_, "Couldn't start audio: " << SDL_GetError());
        return r;
    }
    ++subsystemStarts_;
    return r;
}

int SDLAudio::Open(AVCodecContext* audio)
{
    // One device per output: a new connection's Open replaces the last one.
    if (SDL_AudioDeviceID old = device_.exchange(0))
        SDL_CloseAudioDevice(old);
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        current_.reset();
        offset_ = 0;
        bufferEnd_ = std::chrono::steady_clock::time_point();
        stopped_ = false;
    }
    SDL_AudioSpec desired;
    std::memset(&desired, 0, sizeof desired);
    desired.freq = kFrequency;
    desired.format = AUDIO_S16LSB;
    desired.channels = kChannels;
    desired.silence = 0;
    desired.samples = static_cast<Uint16>(DeviceSamples(audio));
    desired.callback = VideoSDLAudioCallback;
    desired.userdata = this;
    periodMs_ = std::max(1L, static_cast<long>(desired.samples) * 1000L / kFrequency);
    // No obtained spec: the callback's buffer is in the desired format and
    // SDL converts it for the hardware.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &desired, nullptr, 0);
    if (device == 0) {
        LOG4CPLUS_INFO(logger_, "Couldn't open audio: " << SDL_GetError());
        return -1;
    }
    device_ = device;
    return 0;
}

int SDLAudio::Close()
{
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        stopped_ = true;
        // What the ended connection left unplayed goes with it: the next
        // connection's sound must not start seconds behind.
        for (SoundChunkPtr& slot : slots_)
            slot.reset();
        write_ = read_ = count_ = 0;
        queuedBytes_ = 0;
        current_.reset();
        offset_ = 0;
        ringCondition_.notify_all();
    }
    // Waits for a running callback, which the stop has released.
    if (SDL_AudioDeviceID device = device_.exchange(0))
        SDL_CloseAudioDevice(device);
    return 0;
}

SoundChunkPtr SDLAudio::PopChunk()
{
    return take(std::chrono::steady_clock::now() + Period());
}

SoundChunkPtr SDLAudio::take(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(ringMutex_);
    while (count_ == 0 && !stopped_) {
        if (ringCondition_.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    return stopped_ ? SoundChunkPtr() : takeLocked();
}

SoundChunkPtr SDLAudio::takeLocked()
{
    if (count_ == 0)
        return SoundChunkPtr();
    SoundChunkPtr chunk;
    chunk.swap(slots_[read_]);
    queuedBytes_ -= chunk->length;
    read_ = (read_ + 1) % kRingSlots;
    --count_;
    return chunk;
}

std::uint32_t SDLAudio::currentLeft() const
{
    return current_ ? (current_->length - std::min(offset_, current_->length)) & ~(kSampleBytes - 1) : 0;
}

void SDLAudio::Fill(std::uint8_t* stream, int length)
{
    if (length <= 0)
        return;
    // Silence first: what no chunk covers stays silent.
    std::memset(stream, 0, static_cast<std::size_t>(length));
    const int volume = volume_;
    const std::uint32_t total = static_cast<std::uint32_t>(length) & ~(kSampleBytes - 1);
    std::uint32_t filled = 0;
    std::lock_guard<std::mutex> lock(ringMutex_);
    // The device plays this buffer from now on.
    bufferEnd_ = std::chrono::steady_clock::now() + TimeOf(total);
    if (stopped_)
        return;
    while (filled < total) {
        // A chunk with less than one sample left is done with.
        if (currentLeft() < kSampleBytes) {
            current_ = takeLocked();
            offset_ = 0;
            if (!current_)
                return;
            continue;
        }
        const std::uint32_t n = std::min(currentLeft(), total - filled);
        SDL_MixAudioFormat(stream + filled, current_->data + offset_, AUDIO_S16LSB, n, volume);
        filled += n;
        offset_ += n;
    }
}

bool SDLAudio::Backlog(std::chrono::microseconds& backlog)
{
    std::lock_guard<std::mutex> lock(ringMutex_);
    const auto now = std::chrono::steady_clock::now();
    const auto playing = bufferEnd_ > now ? std::chrono::duration_cast<std::chrono::microseconds>(bufferEnd_ - now)
                                          : std::chrono::microseconds(0);
    backlog = playing + TimeOf(queuedBytes_ + currentLeft());
    return true;
}

int SDLAudio::QueuedMs()
{
    std::lock_guard<std::mutex> lock(ringMutex_);
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(TimeOf(queuedBytes_ + currentLeft())).count());
}

int SDLAudio::QueuedChunks()
{
    std::lock_guard<std::mutex> lock(ringMutex_);
    return static_cast<int>(count_);
}

}  // namespace ZOR_Player
