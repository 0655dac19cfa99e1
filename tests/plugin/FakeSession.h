#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "BaseHTTPCamera.h"

// A camera session driven by a script: each step can answer, block until the
// session is stopped, or throw. Records the order of the calls.
class FakeSession : public BaseHTTPCamera {
public:
    FakeSession() : BaseHTTPCamera("FakeSession") {}

    // What ConnectBuffers answers (default true).
    std::function<bool(FakeSession&)> onConnect;
    // What GetState answers (default 2).
    std::function<int(FakeSession&)> onState;
    // Run in Play and Pause (default nothing).
    std::function<void(FakeSession&)> onPlay;
    std::function<void(FakeSession&)> onPause;
    // What GetFrames answers; by default it blocks until stopped and answers 10010.
    std::function<int(FakeSession&)> onFrames;

    bool ConnectBuffers(boost::shared_ptr<IAbstractBuffer> video, boost::shared_ptr<IAbstractBuffer> audio) override;
    bool Connect(boost::shared_ptr<IAbstractBuffer> video) override;
    void Seek(boost::posix_time::ptime position) override;
    int GetState() override;
    void Play() override;
    void Pause() override;
    int Stop() override;
    int GetFrames() override;

    // Blocks until Stop was called (after the last clearStopped); false when
    // the real-time limit passed first.
    bool waitStopped(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Forgets earlier stops, as a session that resets its stop signals does.
    void clearStopped();
    // Waits until the call log holds count entries of the name.
    bool waitFor(const std::string& name, int count, std::chrono::milliseconds limit = std::chrono::seconds(30));
    int count(const std::string& name);
    std::vector<std::string> log();

    std::atomic<int> stops{0};
    std::atomic<int> inFrames{0};
    std::atomic<int> mostInFrames{0};
    std::vector<std::chrono::steady_clock::time_point> connectTimes;
    boost::posix_time::ptime lastSeek;

private:
    void note(const std::string& name);
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::vector<std::string> log_;
};
