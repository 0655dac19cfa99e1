/*
 * A player double whose control methods each add a text entry such as "Seek 30" to a locked log.
 * Its getters answer from atomics that the test sets beforehand. Init and SetWindow keep their
 * arguments in the public vectors under the same mutex. Seek runs the optional onSeek hook and
 * then answers holds.
 */
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "RecordingPlayer.h"

// A player that records what the plug-in asks of it.
class FakePlayer : public RecordingPlayer {
public:
    // One Init call's arguments with x and y dropped; fields left unset keep -1 or false.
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
    int Stop() override;
    bool Start() override;
    void Play() override { call("Play"); }
    void Pause() override { call("Pause"); }
    bool Seek(int seconds) override;
    int Step(int mode) override { call("Step " + std::to_string(mode)); return 0; }
    void SetDirection(int mode) override { call("SetDirection " + std::to_string(mode)); }
    void SetSpeed(int speed) override { call("SetSpeed " + std::to_string(speed)); }
    int GetSpeed() override { return speed; }
    void ClearScreen() override { call("ClearScreen"); }
    void Resize(int width, int height) override;
    void SetVolume(int level) override { call("SetVolume " + std::to_string(level)); }
    void Snapshot() override { call("Snapshot"); }
    void SnapshotAlt() override { call("SnapshotAlt"); }
    bool StartRecord() override { call("StartRecord"); return true; }
    // The save flag becomes part of the logged text, so each outcome can be matched as one string.
    void StopRecord(bool save) override { call(save ? "StopRecord true" : "StopRecord false"); }
    int GetDuration() override { return duration; }
    int GetPosition() override { return position; }
    // A fixed range that the progress test checks as the third and fourth reported values, 3 and
    // 9.
    std::pair<int, int> GetBufferedRange() override { return {3, 9}; }

    // The control calls in order ("Seek 30", "Stop", ...).
    std::vector<std::string> calls();
    void clearCalls();

    // What the player answers.
    std::atomic<bool> holds{true};
    // In milliseconds: the progress test expects 42000 to be reported as 42 seconds.
    std::atomic<int> position{42000};
    std::atomic<int> duration{-1};
    std::atomic<int> speed{1};
    // Runs inside Seek, before it answers.
    std::function<void(int)> onSeek;

    // Guards inits, windows and the private call log.
    std::mutex mutex;
    std::vector<InitCall> inits;
    std::vector<FB::PluginWindow*> windows;
    bool disconnectNotify = false;
    std::string name;
    boost::posix_time::ptime startTime;
    std::atomic<int> stops{0};

private:
    void call(const std::string& text);
    std::vector<std::string> calls_;
};
