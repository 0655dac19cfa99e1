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
    inits.push_back({width, height, codecId, fps, gopsize, hwaccel, audioCodec ? audioCodec : ""});
}
