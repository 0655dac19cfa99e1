#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "FrameSink.h"
#include "IAbstractBuffer.h"

// The buffer of live and archive playback: stores the chunks a session
// receives, re-bases their times onto the local clock, runs its filter over
// the stored bytes and hands every frame it cuts to its frame sink (the
// player's).
// It keeps no frames of its own. One thread at a time feeds it; one other
// thread may receive bytes into its store meanwhile (an HTTP client's
// transfer thread), which the next AddData cuts.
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
    // Transfer thread: appends the bytes behind the stored ones. While a cut
    // runs they go only into the room kept behind the stored bytes (see
    // setReceiveRoom): false when that is too small, and nothing is stored.
    bool receive(const char* data, int length) override;
    // Feeding thread, while nothing is received: every cut first makes this
    // much room behind the stored bytes.
    void setReceiveRoom(int bytes) override;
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
    // Under storeMutex_ (as the next three).
    bool store(const char* data, int length);
    // Room for length more bytes behind the stored and received ones; moves
    // or grows the store. False when the store cannot hold that many.
    bool makeRoom(int length);
    // Starts a cut: the received bytes join the stored ones, room is made.
    void beginCut();
    void clearStore();
    void endCut();
    void clearFlags();
    bool waitForDeclared(int waiting) const;

    FrameSinkPtr sink_;
    FilterPtr filter_;
    int capacity_;
    int growth_;
    int write_ = 0;
    int read_ = 0;
    std::unique_ptr<char[]> store_;
    // Guards the store's block and positions between the feeding thread and
    // the receiving one; the feeding thread reads the bytes before write_
    // without it while cutting_, since nothing moves them then.
    std::mutex storeMutex_;
    // Bytes received behind write_, not yet offered to the filter.
    int landed_ = 0;
    bool cutting_ = false;
    int receiveRoom_ = 0;

    bool noFilterLogged_ = false;
    // The chunk whose frame the sink refused; its bytes are already stored.
    bool refusedPending_ = false;
    std::string refused_;
};
