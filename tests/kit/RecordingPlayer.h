/*
 * Gives every IPlayer control call an empty body or a fixed success answer, so a player under test
 * needs no window or decoder; only PushFrame does any work.
 */
#pragma once
#include "IPlayer.h"
#include "RecordingSink.h"

// A player for tests that does nothing but take frames as a RecordingSink does.
class RecordingPlayer : public ZOR_Player::IPlayer, public RecordingSink {
public:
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
    // Forwards to RecordingSink, so refusal rules, counters and kept frames set on the sink apply
    // to frames pushed to the player.
    int PushFrame(FramePtr& frame) override { return RecordingSink::PushFrame(frame); }
    void SetVolume(int) override {}
};
