#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HttpAuthenticator.h"

// The command line of the stand-in archive server.
struct ArchiveServerOptions {
    enum class Fault { None, Refuse, Silent, Stall, CloseMidPart, Garbage, NoisePart, RefuseAfterOpen, Pause, ClipError, ClipCut,
                       ClipNotAvi, ClipEndless, ClipTrickle };
    enum class OpenAnswer { Normal, Empty, CrLf, Status };

    unsigned short port = 0;
    std::string bind = "127.0.0.1";
    std::string recordings;
    std::string log;
    bool quiet = false;
    HttpAuthenticator::Scheme auth = HttpAuthenticator::Scheme::None;
    std::string user;
    std::string password;
    std::string tlsCert;
    std::string tlsKey;
    bool realtime = true;
    std::optional<std::int64_t> recordingStartMs;
    Fault fault = Fault::None;
    int faultAfter = 3;
    // How long a pausing frame stream sends nothing before it goes on, in milliseconds.
    int pauseMs = 7000;
    // Frame streams that get the stream's fault (the first ones); the rest are whole.
    int faultStreams = std::numeric_limits<int>::max();
    // Every part of a frame stream starts with "--ipcamera" instead of "--myboundary".
    bool ipcamera = false;
    OpenAnswer openAnswer = OpenAnswer::Normal;
    int openStatus = 500;
    // Request path (without the leading "/") -> milliseconds its answer waits.
    std::map<std::string, int> delays;

    // Throws std::invalid_argument with a message for the user.
    static ArchiveServerOptions parse(const std::vector<std::string>& args);
    static const char* usage();
    // ISO 8601 extended date and time ("2012-03-04T05:06:07", optionally with
    // a fraction) in milliseconds since 1970; nullopt when malformed.
    static std::optional<std::int64_t> parseTime(const std::string& text);
};
