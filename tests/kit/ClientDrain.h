#pragma once
#include <cstddef>
#include <functional>

#include "CCurlClient.h"

// Takes a pulled stream's bytes the way a session does (wait for data, take
// it) until the transfer has ended, or at most a minute.
class ClientDrain {
public:
    typedef std::function<void(const char* bytes, std::size_t length)> Sink;
    // The client's final status.
    static int run(ZOR::CCurlClient& client, const Sink& sink);
};
