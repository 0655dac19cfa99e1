#pragma once
#include <functional>
#include <mutex>
#include <vector>

#include "FrameSink.h"

// A frame sink for tests: keeps every frame it takes; a refusal rule decides
// which offered frames it refuses (answer -1).
class RecordingSink : public FrameSink {
public:
    // Called with each offered frame and the number of frames offered before
    // it; true refuses the frame.
    typedef std::function<bool(const FramePtr& frame, std::size_t offered)> Refusal;

    void refuseWhen(Refusal rule);
    // false: count the frames taken without keeping them.
    void keepFrames(bool keep);

    int PushFrame(FramePtr& frame) override;

    std::vector<FramePtr> frames() const;
    std::size_t offered() const;
    std::size_t taken() const;
    std::size_t refused() const;

private:
    mutable std::mutex mutex_;
    Refusal refusal_;
    std::vector<FramePtr> frames_;
    std::size_t offered_ = 0;
    std::size_t refused_ = 0;
    std::size_t taken_ = 0;
    bool keep_ = true;
};
