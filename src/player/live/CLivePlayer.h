#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include "CAVFrame.h"
#include "IAudioAPI.h"
#include "IVideoAPI.h"
#include "LiveAudioDecoder.h"
#include "LivePacing.h"
#include "LivePicturePool.h"
#include "LiveSoundSync.h"
#include "PictureCopier.h"
#include "Placeholder.h"
#include "PlayerBase.h"
#include "PlayerDisplay.h"
#include "RepeatedLine.h"
#include "VideoDecoder.h"
#include "tagRECT.h"

struct AVFrame;

namespace ZOR_Player {

// The live player: shows a camera's pictures as they arrive and plays its
// sound. PushFrame queues video frames, and audio frames in a queue of their
// own that overwrites its oldest; the decoder thread decodes
// them into a queue of pictures; the display thread shows them, paced by the
// frames' own arrival interval and by how full the picture queue is, shows an
// outage picture once when none came for five seconds, and sets the display
// up anew after repeated failures. No position, seek, speed or notification.
//
// Threads: controls from the browser's thread, PushFrame from the feeding
// thread (the loader), and the player's decoder and display threads, which
// hold a strong reference to it. Every wait is bounded and ends at once when
// the player is stopped or paused. Init runs with the threads stopped or
// running; it swaps the decoder under the decode lock.
//
// Sound: when the display back-end is also a sound output (IAudioAPI, the
// SDL one) and Init was given a known audio codec name, each connection of
// the display thread opens the output at the page's last volume (silent
// while the page never set one) and starts the audio decoder thread, which
// decodes the audio frames into chunks for the output, each handed on when
// it plays with its picture (LiveSoundSync). An AAC configuration frame is
// kept apart from the audio queue, so that no full queue loses it. An
// output that does not start leaves that connection silent; the pictures
// go on. The display thread closes the output when the connection ends.
class CLivePlayer : public PlayerBase, public boost::enable_shared_from_this<CLivePlayer> {
public:
    static constexpr int kQueueSlots = 100;
    // Nominal waits (ms, scaled by ZOR::Timing): a frame for the decoder, a
    // picture for the display, the first picture, and how often a producer
    // blocked on a full frame queue looks at the stop request besides being
    // woken for it.
    static constexpr long kFrameWaitMs = 1000;
    static constexpr long kPictureWaitMs = 66;
    static constexpr long kReadyWaitMs = 500;
    static constexpr long kProducerWaitMs = 50;
    // No picture for this long is an outage.
    static constexpr int kOutageMs = 5000;
    // Failed displays a connection survives; the next one sets it up anew.
    static constexpr int kDisplayRetries = 60;
    // A display that cannot be set up is tried again after 10 ms, then twice
    // as long each time up to a second (nominal, scaled).
    static constexpr long kConnectRetryFirstMs = 10;
    static constexpr long kConnectRetryMaxMs = 1000;
    // Decoded pictures held in the picture queue at most: ten 4K pictures in
    // 4:2:0 (12 MiB each) at the deepest target, or forty 1080p ones. The
    // first picture queued is always taken.
    static constexpr std::size_t kPictureBudgetBytes = 128u << 20;
    // H.264 pictures cut in several slices come as one frame per slice; the
    // slices of a picture, up to the next slice whose first macroblock is 0
    // (or the next key frame), are decoded as one packet. The filter hands a
    // picture's last slice on only when the next picture's units arrive (a
    // frame interval later, or more where a camera sends its pictures in
    // bursts), and the next picture's first slice comes right behind it.
    // While the decoder thread does not know how many slices the camera's
    // pictures of a kind (key or not) have, it waits up to this long (real
    // ms) for a next slice, so a picture is joined whole up to a rate of one
    // a second; the next picture's first slice ends the wait at once. Once a
    // stream has shown its counts, a picture that has them is decoded
    // without waiting, and one short of them is held until the rest or the
    // next picture comes.
    static constexpr int kSliceHoldMs = 1000;
    // Audio: how long the audio decoder thread waits for a frame, and the
    // attempts to start the output's play, 30 ms apart (nominal, scaled).
    static constexpr long kAudioFrameWaitMs = 1000;
    static constexpr int kPlayAttempts = 10;
    static constexpr long kPlayRetryMs = 30;
    // How often (real ms) the audio decoder thread looks again at a block
    // held until it is nearly due.
    static constexpr int kSoundLookMs = 10;

    // backendId: a VideoBackendId; the display back-end is made for it, with
    // the plug-in as its host when the plug-in is one (IDisplayHost).
    CLivePlayer(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, int backendId);
    // With a display back-end made by the caller (tests, benchmarks).
    CLivePlayer(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, const VideoPtr& display);
    ~CLivePlayer() override;

    void SetWindow(FB::PluginWindow* window) override;
    // Throws std::runtime_error as VideoDecoder::Open does, and
    // "CLivePlayerWin :  Can't allocate Decoder Frames".
    void Init(int x, int y, int width, int height, int codecId, const char* audioCodec, bool hwaccel, int fps,
              int gopsize) override;
    void ClearScreen() override;
    bool Start() override;
    int Stop() override;
    void Halt() override;
    void Play() override;
    void Pause() override;
    void Snapshot() override;
    bool StartRecord() override;
    void StopRecord(bool save) override;
    int Refresh() override;
    void Redraw() override;
    bool Seek(int seconds) override;
    // 0 for a frame without payload; 1 for any other.
    int PushFrame(boost::shared_ptr<Frame>& frame) override;
    void SetVolume(int volume) override;

    // Test hooks.
    int QueuedFrames();
    int QueuedPictures();
    int QueuedAudioFrames();
    bool HasAudioDecoder();
    std::size_t QueuedPictureBytes();
    int TargetDepth() const { return targetDepth_; }
    int FrameInterval() const { return frameInterval_; }

private:
    // A ring of kQueueSlots under its own lock; a slot is emptied when taken.
    template <class T>
    struct Queue {
        std::mutex mutex;
        std::condition_variable condition;
        std::array<T, kQueueSlots> slots;
        unsigned write = 0, read = 0, count = 0;
        std::size_t bytes = 0;  // pictures: the bytes the queued ones hold
        std::array<std::size_t, kQueueSlots> sizes{};
    };

    bool stopped();
    // Sets the stop request, then wakes every wait under its own lock.
    void requestStop();
    // Waits up to nominal ms (scaled) unless the player is stopped meanwhile.
    void waitUnlessStopped(long nominalMs);
    // Joins the threads of an earlier run (display first); the calling
    // thread, when it is one of them, is let go instead. Under threadsMutex_.
    void joinThreads();

    void PushVideoFrame(const FramePtr& frame);
    // A frame within waitMs (nominal, scaled; real ms when real); empty
    // when none came or the player stopped.
    FramePtr PopVideoFrame(long waitMs, bool real = false);
    void PushPicture(const ZOR::CAVFramePtr& picture);
    ZOR::CAVFramePtr PopPicture();

    // Decoder thread.
    void Decoder();
    // The next packet to decode: a frame, or the slices of one H.264 picture
    // joined into one frame.
    FramePtr NextPacket();
    static FramePtr Join(const std::vector<FramePtr>& slices);
    void DecodeFrame(const FramePtr& frame);

    // Audio: the feeding thread's side, the audio decoder thread, and the
    // display thread's start and end of the output for a connection.
    void PushAudioFrame(const FramePtr& frame);
    FramePtr PopAudioFrame();
    // Audio decoder thread: the configuration that came since the last
    // look, applied to the decoder.
    void ApplyAudioConfiguration();
    // Audio decoder thread: hands the chunk of a frame of that time to the
    // output when it plays with its picture; false when stopped first.
    bool PlaceSound(const SoundChunkPtr& chunk, const boost::posix_time::ptime& time);
    void AudioDecoder();
    void StartAudio();
    void StopAudio();

    // Display thread.
    void Run();
    int Connect();
    int Display(const ZOR::CAVFramePtr& picture);
    void ShowOutage();

    std::atomic<bool> fullScreen_{false};
    std::atomic<int> codecId_{0};
    std::atomic<int> targetDepth_{LivePacing::kDefaultTargetDepth};
    std::mutex areaMutex_;
    tagRECT area_{};

    Queue<FramePtr> frames_;
    Queue<ZOR::CAVFramePtr> pictures_;

    // Feeding thread: the arrival gaps; the interval is read by the display thread.
    std::mutex pacingMutex_;
    LivePacing pacing_;
    std::atomic<int> frameInterval_{LivePacing::kDefaultIntervalMs};

    std::mutex stopMutex_;
    std::condition_variable stopCondition_;
    std::atomic<bool> stopRequest_{true};

    std::mutex readyMutex_;
    std::condition_variable readyCondition_;
    bool firstPicture_ = false;  // under readyMutex_
    std::atomic<bool> configured_{false};

    std::mutex threadsMutex_;  // Start, Stop and the thread objects
    std::thread displayThread_;
    std::thread decoderThread_;
    // Started by the display thread while not stopped (under stopMutex_);
    // joined after it.
    std::thread audioThread_;

    // The buffers the decoder decodes the pictures into; it outlives the
    // decoder's context, which names it.
    const std::shared_ptr<LivePicturePool> picturePool_ = LivePicturePool::Create();
    // The decoder, its work frame and the copier, under decodeMutex_. A new
    // context (Init) counts up the generation: the decoder thread drops the
    // slices it held for the context before.
    std::mutex decodeMutex_;
    VideoDecoder decoder_;
    AVFrame* workFrames_[2] = {nullptr, nullptr};
    PictureCopier copier_;
    std::atomic<unsigned> generation_{0};
    // A camera's every frame may fail to decode: one line a while, with
    // the count. Under decodeMutex_.
    ZOR::RepeatedLine decodeFailures_;

    // Decoder thread.
    FramePtr pending_;
    // Slices a key and any other picture had; 0 while not known.
    std::array<std::size_t, 2> slicesPerPicture_{0, 0};
    unsigned seenGeneration_ = 0;

    // Audio. The output is the back-end when it is one; the decoder and its
    // parameters are under audioMutex_ (the output's Open reads the
    // decoder's context under it too, since a configuration replaces it).
    const boost::shared_ptr<IAudioAPI> audioOutput_ = boost::dynamic_pointer_cast<IAudioAPI>(display_->Backend());
    std::mutex audioMutex_;
    LiveAudioDecoder audio_;
    // The audio frames, and the newest AAC configuration not yet applied
    // (empty when none), under audioFrames_.mutex.
    Queue<FramePtr> audioFrames_;
    FramePtr audioConfiguration_;
    // The page's last volume, -1 while it never set one; under volumeMutex_,
    // which also orders the output's volume between SetVolume and a
    // connection's start.
    std::mutex volumeMutex_;
    int pageVolume_ = -1;
    LiveSoundSync soundSync_;
    bool audioOn_ = false;  // display thread: the output is open for this connection
    std::string threadName_;  // the name the threads were started with

    // Display thread.
    const ZOR::CAVFramePtr placeholder_ = Placeholder::Draw();
    ZOR::CAVFramePtr placeholderShown_;   // in the display's format and size, per connection
    PictureCopier::Geometry shownGeometry_;
    ZOR::CAVFramePtr lastPicture_;
    bool outageShown_ = true;
    int adjustmentMs_ = LivePacing::kInitialAdjustmentMs;
};

}  // namespace ZOR_Player
