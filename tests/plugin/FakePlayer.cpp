/*
 * Records what the plug-in asks of the player so a test can read it back later. Every
 * log-appending method takes the one mutex, so a test thread can read while player threads keep
 * appending.
 */
#include "FakePlayer.h"

void FakePlayer::SetWindow(FB::PluginWindow* window)
{
    std::lock_guard<std::mutex> lock(mutex);
    windows.push_back(window);
}

void FakePlayer::Init(int, int, int width, int height, int codecId, const char* audioCodec, bool hwaccel, int fps,
                      int gopsize)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A null audio codec is stored as an empty string, because a std::string cannot be built from
    // a null pointer.
    inits.push_back({width, height, codecId, fps, gopsize, hwaccel, audioCodec ? audioCodec : ""});
}

void FakePlayer::call(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    calls_.push_back(text);
}

std::vector<std::string> FakePlayer::calls()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so the caller can look through it while other threads go on logging.
    return calls_;
}

void FakePlayer::clearCalls()
{
    std::lock_guard<std::mutex> lock(mutex);
    calls_.clear();
}

int FakePlayer::Stop()
{
    // stops is counted apart from the text log, so clearCalls leaves the count as it was.
    ++stops;
    call("Stop");
    return 0;
}

bool FakePlayer::Start()
{
    call("Start");
    return true;
}

bool FakePlayer::Seek(int seconds)
{
    call("Seek " + std::to_string(seconds));
    // The hook runs after call() has released the mutex, so the hook may itself call calls() or
    // clearCalls() without deadlock.
    if (onSeek)
        onSeek(seconds);
    return holds;
}

void FakePlayer::Resize(int width, int height)
{
    call("Resize " + std::to_string(width) + "x" + std::to_string(height));
}
