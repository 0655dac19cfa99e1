#include "SessionRequests.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "BackgroundRequests.h"
#include "CCurlClient.h"
#include "Poll.h"

namespace {

const char* const kOpen = "camera_V2?create=1";
const char* const kLiveOpen = "live_connect?create=1";

bool requests(const std::string& line, const std::string& path)
{
    // rfind at position 0 is a prefix test.
    return line.rfind("GET /" + path, 0) == 0;
}

bool opens(const std::string& line)
{
    return requests(line, kOpen) || requests(line, kLiveOpen);
}

bool stops(const std::string& line)
{
    return requests(line, "camera_stop?id=") || requests(line, "live_stop?id=");
}

}  // namespace

bool SessionRequests::ended(double seconds)
{
    // Both the background requests and the curl clients must be gone.
    return Poll::until([] { return BackgroundRequests::running() == 0 && ZOR::CCurlClient::instances() == 0; },
                       seconds);
}

std::string SessionRequests::idOf(const std::string& line)
{
    const std::size_t at = line.find("?id=");
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + 4;
    // The id runs up to the next & or space, so "GET /camera_play?id=ab HTTP/1.1" gives "ab"; with
    // neither, it is the rest of the line.
    return line.substr(from, line.find_first_of("& ", from) - from);
}

std::size_t SessionRequests::count(const std::vector<std::string>& lines, const std::string& path)
{
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return requests(line, path); });
}

std::vector<std::string> SessionRequests::since(const std::vector<std::string>& lines, std::size_t from)
{
    // A from past the end gives an empty list.
    return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end());
}

std::vector<std::string> SessionRequests::withoutId(const std::vector<std::string>& lines)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (!opens(line) && idOf(line).empty())
            found.push_back(line);
    return found;
}

void SessionRequests::expectEverySessionStoppedLast(const std::vector<std::string>& lines)
{
    std::map<std::string, std::size_t> stoppedAt;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string id = idOf(lines[i]);
        if (opens(lines[i]) || id.empty())
            continue;
        // Any line naming an already stopped id fails, a second stop included, because the check
        // comes before the stop is recorded.
        EXPECT_EQ(stoppedAt.count(id), 0u) << lines[i] << " after the stop of its session";
        if (stops(lines[i]))
            stoppedAt[id] = i;
    }
    // A stop with an empty id appears as "?id= " followed by the protocol.
    EXPECT_EQ(count(lines, "camera_stop?id= ") + count(lines, "live_stop?id= "), 0u) << "a stop without a session id";
    // Compares the number of distinct stopped ids with the number of opens.
    EXPECT_EQ(stoppedAt.size(), count(lines, kOpen) + count(lines, kLiveOpen)) << "every session opened was stopped";
}
