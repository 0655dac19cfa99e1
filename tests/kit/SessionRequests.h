#pragma once
#include <cstddef>
#include <string>
#include <vector>

// What tests read of the archive-server sessions' requests (archive and live):
// the request lines the stand-in archive server logged
// ("GET /camera_play?id=ID HTTP/1.1", "GET /live_play?id=ID HTTP/1.1"), and
// whether every request of a session has ended.
class SessionRequests {
public:
    // Waits until no request of a session runs, in the foreground or in the
    // background (a stop request, an open a stop cut short), at most the
    // seconds given; true when none runs.
    static bool ended(double seconds = 30);
    // The session id a request line names ("" for none).
    static std::string idOf(const std::string& line);
    // How many lines request a path beginning with path.
    static std::size_t count(const std::vector<std::string>& lines, const std::string& path);
    // The lines after the first from.
    static std::vector<std::string> since(const std::vector<std::string>& lines, std::size_t from);
    // The lines, opens aside, that name no session id.
    static std::vector<std::string> withoutId(const std::vector<std::string>& lines);
    // Every session the server opened was stopped once, by its id, and heard
    // nothing after its stop; no stop without an id (gtest expectations).
    static void expectEverySessionStoppedLast(const std::vector<std::string>& lines);
};
