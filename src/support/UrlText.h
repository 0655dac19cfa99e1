#pragma once
#include <string>

namespace ZOR {

// What may go into a request URL: percent-encoded values, and the checks on a
// peer's host and port.
class UrlText {
public:
    // Percent-encodes every byte except letters, digits, "-", ".", "_", "~" and
    // ":"; a space becomes "+". A value made only of those characters comes back
    // unchanged.
    static std::string encode(const std::string& value);
    // A DNS host name (letters, digits and "-" in dot-separated labels of 1 to
    // 63 characters, 253 at most), an IPv4 literal, or an IPv6 literal with or
    // without brackets.
    static bool validHost(const std::string& host);
    static constexpr int kLowestPort = 1;
    static constexpr int kHighestPort = 65535;
    static bool validPort(int port) { return port >= kLowestPort && port <= kHighestPort; }
    // The host as it stands in a URL: an IPv6 literal gets its brackets.
    static std::string urlHost(const std::string& host);
};

}  // namespace ZOR
