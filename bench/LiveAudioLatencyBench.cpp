// Live sound from its arrival at the live player to the sound device: a
// camera's G.711 mu-law, 20 ms (160 bytes) a frame at its own rate, pushed
// into a live player whose back-end is an SDLAudio sound output on SDL's
// audio device, beside a peer fed the same frames the same way after it (the
// dummy and disk drivers open one device at a time): the ffmpeg library's
// own mu-law decoder on the arriving thread and a bare
// SDL callback that copies whatever decoded samples wait in a queue and
// leaves the rest of its buffer silent (no thread between arrival and queue,
// no wait in the callback). Both devices run at 8000 Hz mono 16-bit with the
// same period (512 samples, 64 ms).
//
// The time is taken where the device gets the samples: when the callback
// has returned its buffer, a probe notes the time against every frame that
// starts in it (each frame's samples all carry one marker value, cycling
// over 100). The device is run two ways (the benchmarks' argument):
// - 0, the bench's device clock: a thread calls the callback every period on
//   a fixed schedule, as hardware does, with SDL's device left paused; a
//   callback that returns after the next buffer's turn counts as late.
// - 1, the SDL driver's own thread (SDL_AUDIODRIVER, "dummy" unless set):
//   this binary's own SDL_OpenAudioDevice stands before SDL's and wraps the
//   callback of a device opened while a probe is armed. The dummy and disk
//   drivers sleep one period after each callback, so their cycle is a
//   period plus the callback's own time and the sleep's overshoot: the
//   device runs slow and the latency of both paths creeps (device_cycle_ms
//   shows by how much).
//
// - LiveAudioLatency/N: 30 s of sound: p50 and p95 of arrival to device for
//   the player and the peer, and the player's p50 over the peer's.
// - LiveAudioRingOccupancy/600/N: ten minutes of sound at real rate (the
//   device plays at real rate, so the time cannot be scaled down): the most
//   chunks the player's ring held (it holds 100 at most), the most the
//   player's frame queue held, and the player's latency in the first and
//   the last minute, which shows whether it creeps. The player alone: the
//   peer's latency is LiveAudioLatency's.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "CLivePlayer.h"
#include "Codes.h"
#include "PlaybackRecording.h"
#include "PluginWindow.h"
#include "SDLAudio.h"
#include "VideoBase.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrameBytes = 160;  // 20 ms of mu-law at 8000 Hz
constexpr auto kFrameTime = std::chrono::milliseconds(20);
// Marker values cycle over this many frames; a frame lost is told apart from
// its successors unless a whole cycle (2 s) is lost at once.
constexpr int kMarkerCycle = 100;
constexpr int kDeviceSamples = ZOR_Player::SDLAudio::kDefaultSamples;
constexpr auto kDevicePeriod =
    std::chrono::microseconds(kDeviceSamples * 1000000LL / ZOR_Player::SDLAudio::kFrequency);  // 64 ms
constexpr auto kSamplePeriod = std::chrono::milliseconds(5);  // occupancy sampling

// The mu-law byte of frame i: positive codes, each a different loud value.
std::uint8_t markerCode(std::size_t i)
{
    return static_cast<std::uint8_t>(0x80 + i % kMarkerCycle);
}

// Times the buffers a device's callback returns and the frames starting in them.
class DeviceProbe {
public:
    struct Start {
        Clock::time_point handed;
        std::int16_t value;
    };

    void wrap(SDL_AudioSpec& spec)
    {
        set(spec.callback, spec.userdata);
        spec.callback = &DeviceProbe::tap;
        spec.userdata = this;
    }
    void set(SDL_AudioCallback callback, void* userdata)
    {
        callback_ = callback;
        userdata_ = userdata;
    }
    std::vector<Start> starts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }
    std::vector<Clock::time_point> callbacks()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return callbacks_;
    }

    // The device's thread: the callback, then the buffer as the device gets it.
    static void SDLCALL tap(void* userdata, Uint8* stream, int length)
    {
        auto* self = static_cast<DeviceProbe*>(userdata);
        self->callback_(self->userdata_, stream, length);
        const Clock::time_point handed = Clock::now();
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->callbacks_.push_back(handed);
        for (int at = 0; at + 1 < length; at += 2) {
            std::int16_t v;
            std::memcpy(&v, stream + at, sizeof v);
            if (v != 0 && v != self->last_)
                self->starts_.push_back({handed, v});
            self->last_ = v;
        }
    }

private:
    SDL_AudioCallback callback_ = nullptr;
    void* userdata_ = nullptr;
    std::mutex mutex_;
    std::vector<Start> starts_;
    std::vector<Clock::time_point> callbacks_;
    std::int16_t last_ = 0;
};

std::atomic<DeviceProbe*> armedProbe{nullptr};

}  // namespace

// Stands before SDL's own: a device opened while a probe is armed plays
// through that probe.
extern "C" SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture, const SDL_AudioSpec* desired,
                                                 SDL_AudioSpec* obtained, int allowedChanges)
{
    using Open = SDL_AudioDeviceID (*)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int);
    static const Open sdlOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "SDL_OpenAudioDevice"));
    if (!sdlOpen)
        return 0;
    DeviceProbe* probe = desired && desired->callback ? armedProbe.exchange(nullptr) : nullptr;
    if (!probe)
        return sdlOpen(device, iscapture, desired, obtained, allowedChanges);
    SDL_AudioSpec spec = *desired;
    probe->wrap(spec);
    return sdlOpen(device, iscapture, &spec, obtained, allowedChanges);
}

namespace {

// The ffmpeg library's mu-law decoding of one frame.
class MulawDecoder {
public:
    MulawDecoder()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_MULAW);
        context_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (context_) {
            context_->sample_rate = ZOR_Player::SDLAudio::kFrequency;
            av_channel_layout_default(&context_->ch_layout, 1);
            if (avcodec_open2(context_, codec, nullptr) < 0)
                avcodec_free_context(&context_);
        }
    }
    ~MulawDecoder()
    {
        av_frame_free(&block_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    MulawDecoder(const MulawDecoder&) = delete;
    MulawDecoder& operator=(const MulawDecoder&) = delete;

    bool ok() const { return context_ && packet_ && block_; }
    std::vector<std::int16_t> decode(const std::uint8_t* data, int size)
    {
        std::vector<std::int16_t> out;
        packet_->data = const_cast<std::uint8_t*>(data);
        packet_->size = size;
        if (avcodec_send_packet(context_, packet_) < 0)
            return out;
        while (avcodec_receive_frame(context_, block_) >= 0) {
            const auto* s = reinterpret_cast<const std::int16_t*>(block_->data[0]);
            out.insert(out.end(), s, s + block_->nb_samples);
            av_frame_unref(block_);
        }
        return out;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = av_packet_alloc();
    AVFrame* block_ = av_frame_alloc();
};

// The peer: decoded on arrival into a queue that a bare SDL callback drains.
class QueuePeer {
public:
    QueuePeer()
    {
        SDL_AudioSpec spec;
        std::memset(&spec, 0, sizeof spec);
        spec.freq = ZOR_Player::SDLAudio::kFrequency;
        spec.format = AUDIO_S16LSB;
        spec.channels = ZOR_Player::SDLAudio::kChannels;
        spec.samples = kDeviceSamples;
        spec.callback = &QueuePeer::fill;
        spec.userdata = this;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
            started_ = true;
            device_ = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
        }
    }
    ~QueuePeer()
    {
        if (device_)
            SDL_CloseAudioDevice(device_);
        if (started_)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    QueuePeer(const QueuePeer&) = delete;
    QueuePeer& operator=(const QueuePeer&) = delete;

    bool ok() const { return device_ != 0 && decoder_.ok(); }
    void play() { SDL_PauseAudioDevice(device_, 0); }
    void push(const std::uint8_t* data, int size)
    {
        std::vector<std::int16_t> samples = decoder_.decode(data, size);
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(samples));
    }
    std::size_t queued()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

    // The device callback.
    static void SDLCALL fill(void* userdata, Uint8* stream, int length)
    {
        auto* self = static_cast<QueuePeer*>(userdata);
        std::memset(stream, 0, static_cast<std::size_t>(std::max(length, 0)));
        auto* out = reinterpret_cast<std::int16_t*>(stream);
        std::size_t filled = 0;
        const std::size_t total = static_cast<std::size_t>(std::max(length, 0)) / 2;
        std::lock_guard<std::mutex> lock(self->mutex_);
        while (filled < total && !self->queue_.empty()) {
            const std::vector<std::int16_t>& front = self->queue_.front();
            const std::size_t n = std::min(front.size() - self->offset_, total - filled);
            std::memcpy(out + filled, front.data() + self->offset_, n * 2);
            filled += n;
            self->offset_ += n;
            if (self->offset_ == front.size()) {
                self->queue_.pop_front();
                self->offset_ = 0;
            }
        }
    }

private:
    MulawDecoder decoder_;
    bool started_ = false;
    SDL_AudioDeviceID device_ = 0;
    std::mutex mutex_;
    std::deque<std::vector<std::int16_t>> queue_;
    std::size_t offset_ = 0;  // samples of the front block already played
};

// A back-end without a window that is the SDL sound output. With the
// bench's device clock, Play leaves SDL's device paused: the clock plays.
class SoundOnlyDisplay
    : public ZOR_Player::VideoBase
    , public ZOR_Player::SDLAudio {
public:
    explicit SoundOnlyDisplay(bool ownClock) : ownClock_(ownClock) {}
    bool Play() override
    {
        played_ = true;
        return ownClock_ || SDLAudio::Play();
    }
    bool played() const { return played_; }
    static void SDLCALL fill(void* userdata, Uint8* stream, int length)
    {
        static_cast<SoundOnlyDisplay*>(userdata)->Fill(stream, length);
    }
    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame>) override { return 0; }
    void ToggleFullScreen() override {}
    int InitAPI(Platform::WindowHandle) override { return 0; }
    int ConfigAPI(ZOR_Player::tagRECT, AVCodecContext*, AVCodecContext*) override { return 0; }
    int CloseAPI() override { return 0; }
    void ResizeWindow(int, int) override {}
    void ClearScreen(int, int, int, int) override {}

private:
    const bool ownClock_;
    std::atomic<bool> played_{false};
};

// A device as hardware runs one: a buffer every period on a fixed schedule,
// whatever the callback takes; a callback that ends after its buffer's turn
// has come is counted late.
class DeviceClock {
public:
    explicit DeviceClock(DeviceProbe& probe)
        : thread_([this, &probe] {
              std::vector<Uint8> buffer(kDeviceSamples * 2);
              const auto start = Clock::now();
              for (long k = 1; running_; ++k) {
                  std::this_thread::sleep_until(start + kDevicePeriod * k);
                  DeviceProbe::tap(&probe, buffer.data(), static_cast<int>(buffer.size()));
                  late_ += Clock::now() > start + kDevicePeriod * (k + 1);
              }
          })
    {
    }
    ~DeviceClock()
    {
        running_ = false;
        thread_.join();
    }
    DeviceClock(const DeviceClock&) = delete;
    DeviceClock& operator=(const DeviceClock&) = delete;
    int late() const { return late_; }

private:
    std::atomic<bool> running_{true};
    std::atomic<int> late_{0};
    std::thread thread_;
};

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// Latency (ms) of every frame seen at the device, by frame, negative for
// frames never seen: the device's frame starts matched in order against the
// frames' marker values (a start with the value of the frame just matched is
// that frame going on after an underrun's silence).
std::vector<double> latencies(const std::vector<DeviceProbe::Start>& starts,
                              const std::vector<Clock::time_point>& arrivals,
                              const std::vector<std::int16_t>& valueOf)
{
    std::vector<double> ms(arrivals.size(), -1);
    std::size_t next = 0;
    for (const DeviceProbe::Start& s : starts) {
        if (next > 0 && s.value == valueOf[(next - 1) % kMarkerCycle])
            continue;
        for (std::size_t i = next; i < arrivals.size() && i < next + kMarkerCycle; ++i) {
            if (valueOf[i % kMarkerCycle] != s.value)
                continue;
            ms[i] = std::chrono::duration<double, std::milli>(s.handed - arrivals[i]).count();
            next = i + 1;
            break;
        }
    }
    return ms;
}

std::vector<double> played(const std::vector<double>& ms, std::size_t from, std::size_t to)
{
    std::vector<double> out;
    for (std::size_t i = from; i < to && i < ms.size(); ++i)
        if (ms[i] >= 0)
            out.push_back(ms[i]);
    return out;
}

// One way of playing the sound, measured.
struct Result {
    std::vector<double> ms;  // by frame, -1: never played
    int maxRing = 0, maxFrames = 0;  // the player's ring (chunks) and audio frame queue
    std::size_t maxQueue = 0;        // the peer's queue (blocks)
    double cycleMs = 0;              // the device's mean time from one buffer to the next
    std::string driver;              // empty when the device did not open
    int late = 0;                    // buffers handed after their turn (bench clock)
    std::string error;
};

// The marker value each frame decodes to, by frame modulo the cycle.
std::vector<std::int16_t> markerValues()
{
    std::vector<std::int16_t> valueOf(kMarkerCycle);
    MulawDecoder decoder;
    for (int i = 0; i < kMarkerCycle; ++i) {
        const std::uint8_t code = markerCode(i);
        const std::vector<std::int16_t> v = decoder.decode(&code, 1);
        valueOf[i] = v.empty() ? 0 : v[0];
    }
    return valueOf;
}

// Hands seconds of marked frames to push at the camera's rate, calling
// sample every few ms meanwhile; the frames' arrival times.
std::vector<Clock::time_point> feed(int seconds, const std::function<void(const std::vector<std::uint8_t>&)>& push,
                                    const std::function<void()>& sample)
{
    const std::size_t count = static_cast<std::size_t>(seconds) * 1000 / kFrameTime.count();
    std::atomic<bool> feeding{true};
    std::thread sampler([&] {
        while (feeding) {
            sample();
            std::this_thread::sleep_for(kSamplePeriod);
        }
    });
    std::vector<Clock::time_point> arrivals(count);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + kFrameTime * i);
        const std::vector<std::uint8_t> bytes(kFrameBytes, markerCode(i));
        arrivals[i] = Clock::now();
        push(bytes);
    }
    // The last frames play out.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    feeding = false;
    sampler.join();
    return arrivals;
}

void finish(Result& r, DeviceProbe& probe, const std::vector<Clock::time_point>& arrivals)
{
    r.ms = latencies(probe.starts(), arrivals, markerValues());
    const std::vector<Clock::time_point> cycles = probe.callbacks();
    if (cycles.size() > 1)
        r.cycleMs =
            std::chrono::duration<double, std::milli>(cycles.back() - cycles.front()).count() / (cycles.size() - 1);
}

std::string currentDriver()
{
    const char* name = SDL_GetCurrentAudioDriver();
    return name ? name : "?";
}

// How the device is run: by the bench's own clock, as hardware runs it, or
// by the SDL driver's thread.
enum DeviceRun { kBenchClock = 0, kDriverThread = 1 };

// The live player with a sound-only back-end.
Result throughPlayer(int seconds, DeviceRun run)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Result r;
    DeviceProbe probe;
    auto display = boost::make_shared<SoundOnlyDisplay>(run == kBenchClock);
    FB::PluginWindow window{1};
    boost::shared_ptr<ZOR_Player::CLivePlayer> player(new ZOR_Player::CLivePlayer(
        boost::shared_ptr<ZOR_Player::PlayerEventSink>(), "bench", ZOR_Player::VideoPtr(display)));
    player->SetWindow(&window);
    player->Init(0, 0, 320, 240, CODEC_H264, "PCMU-64", false, 25, 25);
    if (run == kDriverThread)
        armedProbe = &probe;
    player->Start();
    // Pictures connect the display, which opens the sound output.
    PlaybackRecording::Shape shape;
    shape.codec = PlaybackRecording::H264;
    shape.width = 320;
    shape.height = 240;
    shape.seconds = 1;
    for (FramePtr f :
         PlaybackRecording::frames(PlaybackRecording::make(LUMORRA_BENCH_RECORDINGS, shape), 1800000000000LL))
        if (f->kind() != FRAME_END_OF_FILE)
            player->PushFrame(f);
    const auto playing = [&] { return run == kBenchClock ? display->played() : !probe.callbacks().empty(); };
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (!playing() && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    armedProbe = nullptr;
    if (!playing()) {
        player->Stop();
        r.error = "the player's sound device did not open";
        return r;
    }
    r.driver = currentDriver();
    player->SetVolume(ZOR_Player::SDLAudio::kMaxVolume);  // samples reach the device unscaled
    std::unique_ptr<DeviceClock> clock;
    if (run == kBenchClock) {
        probe.set(&SoundOnlyDisplay::fill, display.get());
        clock.reset(new DeviceClock(probe));
    }
    const std::vector<Clock::time_point> arrivals = feed(
        seconds,
        [&](const std::vector<std::uint8_t>& bytes) {
            FramePtr frame = Frame::Create(kFrameBytes);
            frame->Append(bytes.data(), kFrameBytes);
            frame->setKind(FRAME_G711);
            player->PushFrame(frame);
        },
        [&] {
            r.maxRing = std::max(r.maxRing, display->QueuedChunks());
            r.maxFrames = std::max(r.maxFrames, player->QueuedAudioFrames());
        });
    if (clock) {
        r.late = clock->late();
        clock.reset();
    }
    player->Stop();
    finish(r, probe, arrivals);
    return r;
}

Result throughPeer(int seconds, DeviceRun run)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Result r;
    DeviceProbe probe;
    if (run == kDriverThread)
        armedProbe = &probe;
    QueuePeer peer;
    armedProbe = nullptr;
    if (!peer.ok()) {
        r.error = std::string("the peer's sound device did not open: ") + SDL_GetError();
        return r;
    }
    r.driver = currentDriver();
    std::unique_ptr<DeviceClock> clock;
    if (run == kBenchClock) {
        probe.set(&QueuePeer::fill, &peer);
        clock.reset(new DeviceClock(probe));
    } else {
        peer.play();
    }
    const std::vector<Clock::time_point> arrivals = feed(
        seconds, [&](const std::vector<std::uint8_t>& bytes) { peer.push(bytes.data(), kFrameBytes); },
        [&] { r.maxQueue = std::max(r.maxQueue, peer.queued()); });
    if (clock) {
        r.late = clock->late();
        clock.reset();
    }
    finish(r, probe, arrivals);
    return r;
}

std::string labelOf(DeviceRun run, const std::string& driver)
{
    return run == kBenchClock ? "bench device clock" : "SDL driver " + driver;
}

// The latency's p50 and p95 and the frames lost, under the prefix; the p50.
double report(benchmark::State& state, const char* prefix, const std::vector<double>& ms)
{
    const std::vector<double> all = played(ms, 0, ms.size());
    const double p50 = percentile(all, 0.5);
    state.counters[std::string(prefix) + "p50_ms"] = p50;
    state.counters[std::string(prefix) + "p95_ms"] = percentile(all, 0.95);
    state.counters[std::string(prefix) + "lost"] = static_cast<double>(ms.size() - all.size());
    return p50;
}

// False, with the benchmark skipped for the reason, when the device did not open.
bool opened(benchmark::State& state, const Result& r)
{
    if (r.driver.empty())
        state.SkipWithError(r.error.c_str());
    return !r.driver.empty();
}

void LiveAudioLatency(benchmark::State& state)
{
    constexpr int kSeconds = 30;
    const auto run = static_cast<DeviceRun>(state.range(0));
    for (auto _ : state) {
        const Result player = throughPlayer(kSeconds, run);
        if (!opened(state, player))
            return;
        const Result peer = throughPeer(kSeconds, run);
        if (!opened(state, peer))
            return;
        const double playerP50 = report(state, "", player.ms);
        const double peerP50 = report(state, "peer_", peer.ms);
        state.counters["ratio_p50_to_peer"] = peerP50 > 0 ? playerP50 / peerP50 : 0;
        state.counters["device_period_ms"] = kDeviceSamples * 1000.0 / ZOR_Player::SDLAudio::kFrequency;
        state.counters["device_cycle_ms"] = player.cycleMs;
        state.counters["peer_device_cycle_ms"] = peer.cycleMs;
        state.counters["late_buffers"] = player.late;
        state.counters["peer_late_buffers"] = peer.late;
        state.counters["max_ring_chunks"] = player.maxRing;
        state.counters["peer_max_queue"] = static_cast<double>(peer.maxQueue);
        state.SetLabel(labelOf(run, player.driver));
    }
}

void LiveAudioRingOccupancy(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    const auto run = static_cast<DeviceRun>(state.range(1));
    for (auto _ : state) {
        const Result r = throughPlayer(seconds, run);
        if (!opened(state, r))
            return;
        state.counters["max_ring_chunks"] = r.maxRing;
        state.counters["ring_slots"] = ZOR_Player::SDLAudio::kRingSlots;
        state.counters["max_frame_queue"] = r.maxFrames;
        report(state, "", r.ms);
        const std::size_t minute = static_cast<std::size_t>(60 * 1000 / kFrameTime.count());
        const std::size_t n = r.ms.size();
        const std::size_t lastMinute = n > minute ? n - minute : 0;
        state.counters["first_min_p50_ms"] = percentile(played(r.ms, 0, minute), 0.5);
        state.counters["first_min_p95_ms"] = percentile(played(r.ms, 0, minute), 0.95);
        state.counters["last_min_p50_ms"] = percentile(played(r.ms, lastMinute, n), 0.5);
        state.counters["last_min_p95_ms"] = percentile(played(r.ms, lastMinute, n), 0.95);
        state.counters["device_cycle_ms"] = r.cycleMs;
        state.counters["late_buffers"] = r.late;
        state.SetLabel(labelOf(run, r.driver));
    }
}

}  // namespace

// 0: the bench's device clock; 1: SDL's driver thread. The ten-minute ring
// run keeps to the bench's clock: SDL's dummy driver runs slow and only shows
// its own drift.
BENCHMARK(LiveAudioLatency)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(LiveAudioRingOccupancy)->Args({600, 0})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
