#include "TlsPeer.h"

#include <vector>

#include "ChildProcess.h"

TlsPeer::TlsPeer(const std::string& certificate, const std::string& key)
{
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "openssl", "s_server", "-www", "-cert", certificate, "-key", key, "-accept", "127.0.0.1:0"});
    // s_server names its port in a line "ACCEPT 127.0.0.1:PORT".
    port_ = std::stoi(server_->waitForLine("ACCEPT 127.0.0.1:", 20));
}

TlsPeer::~TlsPeer() = default;
