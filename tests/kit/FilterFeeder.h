#pragma once
#include <functional>
#include <string>
#include <vector>

#include "IFilter.h"

// Drives a filter the way a stream buffer does: appends each chunk, offers the
// unread bytes, follows the progress flags (frame, drop, wait) and the buffer's
// limits on waiting bytes.
class FilterFeeder {
public:
    // limits: apply the buffer's limits on waiting bytes (1 MiB with a frame
    // begun, 256 bytes without).
    explicit FilterFeeder(IFilter& filter, bool limits = true) : filter_(filter), limits_(limits) {}

    // Appends the chunk and cuts every frame it completes.
    void add(const char* bytes, std::size_t count);
    void add(const std::string& bytes) { add(bytes.data(), bytes.size()); }

    std::vector<FramePtr> frames;
    std::size_t waiting() const { return data_.size() - read_; }
    std::size_t dropped = 0;  // bytes dropped by the buffer's limits

private:
    IFilter& filter_;
    bool limits_;
    std::string data_;
    std::size_t read_ = 0;
};
