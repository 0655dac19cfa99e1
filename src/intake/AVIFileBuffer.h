#pragma once
#include <atomic>
#include <memory>

#include "CriticalSection.h"
#include "IAbstractBuffer.h"

// Collects the bytes of an exported clip as they arrive; cuts nothing.
//
// The initial size is a guess from the clip's length; the store grows past it
// in steps of a tenth of it, at least kMinStep and at least half the store, in
// one allocation per chunk, and never past the bound. A clip that would outgrow
// the bound makes AddDataBlock throw BufferErrorException (the download ends)
// and marks the buffer overflowed, rather than save a truncated file. While the
// store grows, the old and the new store live together: at most the bound plus
// the store before it.
//
// Threads: AddDataBlock on the thread that runs the download; the rest once it
// has ended (see the members).
class AVIFileBuffer : public IAbstractBuffer {
public:
    static constexpr int kMinStep = 4096;
    static constexpr int kStepsPerInitialSize = 10;
    static constexpr int kInitialLimit = 64 << 20;  // allocated up front at most
    // What a 32-bit count can address: no bound is above it.
    static constexpr long long kLimit = 0x7FFFFFFF;

    // bound: bytes kept at most (at most kLimit; below 1 keeps nothing).
    explicit AVIFileBuffer(int initialSize, long long bound = kLimit);
    ~AVIFileBuffer() override;

    boost::posix_time::ptime AddDataBlock(const char* data, int length, timeval time) override;
    char* getBlock() override;
    FramePtr popFrame() override;
    int available() override;
    void reset() override;
    boost::shared_ptr<ZOR::SharedEvent<ICamera>> getEvent() override;
    void setFilter(FilterPtr filter) override;
    FilterPtr getFilter() override;
    void resyncTime() override;
    // Bytes stored.
    int frameCount() override;

    int capacity() const { return capacity_; }
    long long bound() const { return bound_; }
    // A chunk was refused because the clip outgrew the bound.
    bool overflowed() const { return overflowed_.load(); }

private:
    void Extend(long long needed);

    CriticalSection lock_;
    FilterPtr filter_;
    const long long bound_;
    std::atomic<bool> overflowed_{false};
    int capacity_;
    int growth_;
    int read_ = 0;
    int write_ = 0;
    std::unique_ptr<char[]> store_;
};
