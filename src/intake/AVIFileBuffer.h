#pragma once
#include <memory>

#include "CriticalSection.h"
#include "IAbstractBuffer.h"

// Collects the bytes of an exported clip as they arrive; cuts nothing.
//
// The initial size is a guess from the clip's length; the store grows past it
// in steps of a tenth of it, at least kMinStep and at least half the store, in
// one allocation per chunk. At most kLimit bytes are kept: a clip that would
// outgrow them makes AddDataBlock throw BufferErrorException rather than save a
// truncated file.
class AVIFileBuffer : public IAbstractBuffer {
public:
    static constexpr int kMinStep = 4096;
    static constexpr int kStepsPerInitialSize = 10;
    static constexpr int kInitialLimit = 64 << 20;  // allocated up front at most
    static constexpr long long kLimit = 0x7FFFFFFF;

    explicit AVIFileBuffer(int initialSize);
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

private:
    void Extend(long long needed);

    CriticalSection lock_;
    FilterPtr filter_;
    int capacity_;
    int growth_;
    int read_ = 0;
    int write_ = 0;
    std::unique_ptr<char[]> store_;
};
