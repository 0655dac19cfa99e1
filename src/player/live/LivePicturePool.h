#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <log4cplus/logger.h>

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;

namespace ZOR_Player {

// The buffers a live decoder decodes its pictures into, recycled from picture
// to picture. A decoder's own buffer pool keeps every buffer it ever made
// until the decoder closes, so a burst that fills the picture queue (a
// camera's first seconds, handed on at once) would pin that many pictures for
// the rest of the connection. This pool keeps at most idleMax buffers spare
// and gives any other back to the system as it comes back, so the memory
// follows the queue down again after a burst.
//
// Made into a shared pointer; every buffer handed out holds the pool, so
// pictures may outlive the decoder, the player and the pool's owner. Attach
// and Get from the decoding thread; a buffer may be let go on any thread.
class LivePicturePool : public std::enable_shared_from_this<LivePicturePool> {
public:
    // Spare buffers kept: enough for the turnover of a paced queue (a few
    // pictures in flight between decoder, queue and display at once).
    static constexpr std::size_t kIdleMax = 8;

    static std::shared_ptr<LivePicturePool> Create(std::size_t idleMax = kIdleMax);
    ~LivePicturePool();
    LivePicturePool(const LivePicturePool&) = delete;
    LivePicturePool& operator=(const LivePicturePool&) = delete;

    // The context takes its pictures' buffers from this pool from its next
    // picture on: a video decoder that lets its caller provide the buffers
    // (direct rendering); any other keeps its own. The context must not
    // outlive the pool's owner (it names the pool without holding it).
    void Attach(AVCodecContext* context);

    // A buffer of size bytes, page aligned: a spare one of that size, or a
    // new one. Null when the system has no memory for it.
    AVBufferRef* Get(std::size_t size);

    std::size_t Spare() const;
    std::size_t HandedOut() const;

private:
    explicit LivePicturePool(std::size_t idleMax);
    // A buffer coming back from its last holder.
    void Put(std::uint8_t* data, std::size_t size);
    static void Release(void* opaque, std::uint8_t* data);
    static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);

    const std::size_t idleMax_;
    mutable std::mutex mutex_;
    // Spare buffers, all of the size last asked for; under mutex_.
    std::vector<std::uint8_t*> spare_;
    std::size_t spareSize_ = 0;
    std::size_t handedOut_ = 0;
    log4cplus::Logger logger_;
};

}  // namespace ZOR_Player
