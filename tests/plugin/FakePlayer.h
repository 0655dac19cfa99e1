#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "RecordingPlayer.h"

// A player that records what the plug-in asks of it.
class FakePlayer : public RecordingPlayer {
public:
    struct InitCall {
        int width = 0, height = 0, codecId = -1, fps = -1, gopsize = -1;
        bool hwaccel = false;
        std::string audioCodec;
    };

    void SetWindow(FB::PluginWindow* window) override;
    void Init(int x, int y, int width, int height, int codecId, const char* audioCodec, bool hwaccel, int fps,
              int gopsize) override;
    void SetDisconnectNotify(bool notify) override { disconnectNotify = notify; }
    void SetName(std::string value) override { name = value; }
    void SetStartTime(boost::posix_time::ptime start) override { startTime = start; }
    int Stop() override { ++stops; return 0; }
    bool Seek(int) override { return true; }
    int GetPosition() override { return 42000; }
    std::pair<int, int> GetBufferedRange() override { return {3, 9}; }

    std::mutex mutex;
    std::vector<InitCall> inits;
    std::vector<FB::PluginWindow*> windows;
    bool disconnectNotify = false;
    std::string name;
    boost::posix_time::ptime startTime;
    std::atomic<int> stops{0};
};
