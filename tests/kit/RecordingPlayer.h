#pragma once
#include <functional>
#include <mutex>
#include <vector>

#include "IPlayer.h"

// A frame sink for tests: keeps every frame it takes; a refusal rule decides
// which offered frames it refuses (answer -1).
class RecordingPlayer : public ZOR_Player::IPlayer {
public:
    // Called with each offered frame and the number of frames offered before
    // it; true refuses the frame.
    typedef std::function<bool(const FramePtr& frame, std::size_t offered)> Refusal;

    void refuseWhen(Refusal rule);
    // false: count the frames taken without keeping them.
    void keepFrames(bool keep);

    void SetWindow(FB::PluginWindow*) override {}
    void Init(int, int, int, int, int, const char*, bool, int, int) override {}
    void SetDisconnectNotify(bool) override {}
    void SetName(std::string) override {}
    void ClearScreen() override {}
    bool Start() override { return true; }
    int Stop() override { return 0; }
    void Halt() override {}
    void Play() override {}
    void Pause() override {}
    void Snapshot() override {}
    bool StartRecord() override { return true; }
    void StopRecord(bool) override {}
    int Refresh() override { return 0; }
    int PushFrame(boost::shared_ptr<Frame>& frame) override;
    void SetVolume(int) override {}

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
