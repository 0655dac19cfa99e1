#pragma once
#include <memory>
#include <string>
#include <utility>

#include "FrameSink.h"
#include "IAbstractBuffer.h"

// The buffer of live and archive playback: stores the chunks a session
// receives, re-bases their times onto the local clock, runs its filter over
// the stored bytes and hands every frame it cuts to its frame sink (the
// player's).
// It keeps no frames of its own. One thread at a time feeds it.
class WindowBuffer : public IAbstractBuffer {
public:
    // A begun frame may hold this many bytes before the buffer gives up on it
    // and keeps only its last kFrameKeep bytes...
    static constexpr int kFrameWaitLimit = 1048576;
    static constexpr int kFrameKeep = 256;
    // ...unless its filter knows the frame's whole length and that is at most
    // this much: then the frame waits until it is complete.
    static constexpr long long kDeclaredLimit = 16LL << 20;
    // Bytes in which no frame begins are kept only up to this many, then
    // trimmed to the last kJunkKeep.
    static constexpr int kJunkLimit = 256;
    static constexpr int kJunkKeep = 255;
    // At most this many unconsumed bytes are moved to the front after a cut.
    static constexpr int kCompactBelow = 16;

    WindowBuffer(int initialCapacity, int growthStep);
    ~WindowBuffer() override;

    // Shared with the buffer; none stores frames without delivering them. Set
    // while nothing feeds the buffer.
    void setFrameSink(FrameSinkPtr sink) { sink_ = std::move(sink); }

    // Answers 1 when the chunk is stored and every frame cut from it was
    // taken, otherwise the sink's negative answer. After a refusal the refused
    // frame stays stored: offering the same chunk again does not store it a
    // second time but offers the frame (and those after it) to the sink again,
    // so each frame reaches the sink once, in order.
    int AddData(boost::posix_time::ptime* lastTime, const char* data, int length, timeval time) override;
    // For callers that never retry: a refused frame is dropped.
    boost::posix_time::ptime AddDataBlock(const char* data, int length, timeval time) override;
    FramePtr popFrame() override;
    int available() override;
    // Empties the buffer; the filter's progress on the dropped bytes is cleared too.
    void reset() override;
    boost::shared_ptr<ZOR::SharedEvent<ICamera>> getEvent() override;
    void setFilter(FilterPtr filter) override;
    FilterPtr getFilter() override;
    void resyncTime() override;

    // Consumes bytes: a negative count is logged and ignored; a count beyond
    // the unconsumed bytes empties the buffer and throws BufferErrorException.
    void Update(int consumed);

    int capacity() const { return capacity_; }

private:
    int add(boost::posix_time::ptime* lastTime, const char* data, int length, timeval time, bool retried);
    void store(const char* data, int length);
    void clearFlags();
    bool waitForDeclared(int waiting) const;

    FrameSinkPtr sink_;
    FilterPtr filter_;
    int capacity_;
    int growth_;
    int write_ = 0;
    int read_ = 0;
    std::unique_ptr<char[]> store_;

    bool noFilterLogged_ = false;
    // The chunk whose frame the sink refused; its bytes are already stored.
    bool refusedPending_ = false;
    std::string refused_;
};
