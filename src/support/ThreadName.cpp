#include "ThreadName.h"

#include <pthread.h>

namespace ZOR {

namespace {

// The top two bits of a UTF-8 byte that continues a character (10xxxxxx).
constexpr unsigned char kLeadBits = 0xC0;
constexpr unsigned char kContinuation = 0x80;

// The first bytes of text, at most limit, without splitting a UTF-8 character.
std::string head(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & kLeadBits) == kContinuation)
        --n;
    return text.substr(0, n);
}

constexpr std::size_t kRole = 8;  // bytes kept of the role when shortening

}  // namespace

std::string ThreadName::fit(const std::string& name)
{
    std::string plain = name.substr(0, name.find('\0'));
    if (plain.size() <= kLimit)
        return plain;
    const std::size_t sep = plain.rfind("::");
    if (sep == std::string::npos || sep == 0)
        return head(plain, kLimit);
    std::string role = plain.substr(sep + 2);
    if (role.size() >= 2 && role.compare(role.size() - 2, 2, "()") == 0)
        role.resize(role.size() - 2);
    role = head(role, kRole);
    if (role.empty())
        return head(plain, kLimit);
    return head(plain.substr(0, sep), kLimit - 1 - role.size()) + ":" + role;
}

bool ThreadName::setCurrent(const std::string& name)
{
    return pthread_setname_np(pthread_self(), fit(name).c_str()) == 0;
}

bool ThreadName::set(boost::thread& thread, const std::string& name)
{
    if (!thread.joinable())
        return false;
    return pthread_setname_np(thread.native_handle(), fit(name).c_str()) == 0;
}

std::string ThreadName::current()
{
    char text[kLimit + 1] = {0};
    if (pthread_getname_np(pthread_self(), text, sizeof text) != 0)
        return {};
    return text;
}

}  // namespace ZOR
