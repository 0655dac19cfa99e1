#pragma once
#include <atomic>

#include "IAbstractBuffer.h"

// Stands for a stream buffer before a client that feeds it on its own (the
// RTSP client's sinks): passes every operation on to the buffer and counts
// the bytes offered to it, so that the session knows whether a run brought
// any data.
//
// The count is read from any thread; everything else runs on the threads the
// buffer itself allows.
class CountingBuffer : public IAbstractBuffer {
public:
    explicit CountingBuffer(BufferPtr inner);

    int AddData(boost::posix_time::ptime* lastTime, const char* data, int length, timeval time) override;
    boost::posix_time::ptime AddDataBlock(const char* data, int length, timeval time) override;
    bool receive(const char* data, int length) override;
    void setReceiveRoom(int bytes) override;
    char* getBlock() override;
    FramePtr popFrame() override;
    int available() override;
    void reset() override;
    boost::shared_ptr<ZOR::SharedEvent<ICamera>> getEvent() override;
    void setFilter(FilterPtr filter) override;
    FilterPtr getFilter() override;
    void setEnd() override;
    bool isEnd() override;
    void resyncTime() override;
    int frameCount() override;

    // Bytes offered so far.
    long long offered() const { return offered_; }

private:
    void count(int length);

    BufferPtr inner_;
    std::atomic<long long> offered_{0};
};
