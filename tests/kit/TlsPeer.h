#pragma once
#include <memory>
#include <string>

class ChildProcess;

// An HTTPS peer on 127.0.0.1 made of the openssl tool ("openssl s_server
// -www"), serving a certificate and key given as PEM files.
class TlsPeer {
public:
    TlsPeer(const std::string& certificate, const std::string& key);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    int port() const { return port_; }

private:
    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
};
