#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "RtpPackets.h"
#include "ScriptedRtspPeer.h"

// An RTSP camera of the tests' own on the scripted peer, sending over TCP
// (interleaved) what real servers will not: the time-coded recording's H.264
// pictures (10 a second) beside tracks a camera may list: an audio track
// (PCMU) whose SETUP it may refuse (sound switched off), and a data track
// ("application", ONVIF metadata) that keeps sending on its channel even when
// it was not set up and after the video went quiet. Or, in place of the
// pictures, a flood: the parameter sets, the start of an IDR slice cut in
// FU-A fragments, then its middle fragments without an end for as long as
// the test says, at about 32 MB/s.
//
// Tracks: video trackID=0 on channels 0-1, audio trackID=1 on 2-3, data
// trackID=2 on 4-5.
class ScriptedCamera {
public:
    struct Options {
        bool audioTrack = false;
        int audioSetupStatus = 200;  // the answer to the audio track's SETUP
        bool dataTrack = false;
        std::size_t pictures = 1000;  // pictures sent (at most the recording's), then the video is quiet
        double floodSeconds = 0;     // > 0: the flood in place of the pictures, for this long
    };

    explicit ScriptedCamera(const Options& options);

    int port() const { return peer_.port(); }
    // The targets of the SETUP requests, in order.
    std::vector<std::string> setups() const;
    std::vector<std::string> methods() const { return peer_.methods(); }
    std::size_t sent() const { return peer_.sent(); }
    // Whether the client's connection ended, and when.
    bool connectionEnded() const { return peer_.connectionEnded(); }
    std::chrono::steady_clock::time_point connectionEndedAt() const { return peer_.connectionEndedAt(); }
    // The payload of every data packet.
    static const std::string& metadata();

    // The time-coded recording's H.264 pictures, each its NAL units (without
    // start codes); the key pictures begin with their parameter sets.
    static const std::vector<std::vector<std::string>>& pictures();

private:
    typedef std::chrono::steady_clock Clock;

    ScriptedRtspPeer::Answer answer(const std::string& method, const std::string& uri);
    ScriptedRtspPeer::Burst next();
    ScriptedRtspPeer::Burst flood();

    const Options options_;
    RtpPackets video_{96, 0};
    RtpPackets data_{107, 4};
    std::size_t picture_ = 0;
    bool flooding_ = false;
    Clock::time_point floodEnd_;
    std::uint32_t timestamp_ = 0;
    // Last: its thread calls the members above.
    ScriptedRtspPeer peer_;
};
