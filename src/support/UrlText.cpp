/*
 * Checks and formats the host part of a URL and percent-encodes query values. An IPv6 literal is
 * found by trying inet_pton on the text with any brackets removed. A DNS name is checked label by
 * label against the DNS length limits. urlHost uses the same IPv6 test to decide whether to add
 * brackets.
 */
#include "UrlText.h"

#include <arpa/inet.h>

#include <cctype>

namespace ZOR {

namespace {

// DNS limits, in characters: a whole name (without its trailing dot) and one label.
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

bool isIpv6(const std::string& text)
{
    std::string bare = text;
    // Takes off one pair of brackets so "[::1]" and "::1" are tested alike.
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    // An IPv6 literal always holds a colon. This makes a dotted IPv4 or plain name fall through to
    // the label checks.
    if (bare.find(':') == std::string::npos)
        return false;
    in6_addr address;
    return inet_pton(AF_INET6, bare.c_str(), &address) == 1;
}

bool isLabelChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

}  // namespace

std::string UrlText::encode(const std::string& value)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ':') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high nibble is written first and then the low one. For example, '/' (0x2F)
            // becomes "%2F", and a byte 0xC3 becomes "%C3".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool UrlText::validHost(const std::string& host)
{
    // An embedded NUL is refused first, since inet_pton reads c_str() and would see only the text
    // before it.
    if (host.find('\0') != std::string::npos)
        return false;
    if (isIpv6(host))
        return true;
    std::string name = host;
    // One trailing dot is allowed and dropped. A second one leaves an empty last label, so "a.."
    // fails.
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty() || name.size() > kMaxHostName)
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string::npos)
            end = name.size();
        std::size_t length = end - start;
        // This rejects an empty label (as in "a..b" or ".a"), a label over 63 characters, and a
        // leading or trailing hyphen.
        if (length == 0 || length > kMaxLabel || name[start] == '-' || name[end - 1] == '-')
            return false;
        for (std::size_t i = start; i < end; ++i)
            if (!isLabelChar(name[i]))
                return false;
        start = end + 1;
    }
    return true;
}

std::string UrlText::urlHost(const std::string& host)
{
    // isIpv6 is false for an empty host, so front() is only read on non-empty text. Text that
    // already starts with a bracket comes back unchanged.
    if (isIpv6(host) && host.front() != '[')
        return "[" + host + "]";
    return host;
}

}  // namespace ZOR
