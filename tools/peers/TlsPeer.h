#pragma once
#include <memory>
#include <string>

class ChildProcess;

// An HTTPS peer on 127.0.0.1 made of the openssl tool: a certificate authority
// and a server certificate made at test time, served by "openssl s_server -www".
class TlsPeer {
public:
    // Makes a CA in dir (ca.pem, ca.key) named after name.
    static void makeAuthority(const std::string& dir, const std::string& name);
    // Makes server.pem and server.key in dir, signed by the CA in caDir, for
    // the given subjectAltName text ("DNS:localhost,IP:127.0.0.1").
    static void makeServer(const std::string& dir, const std::string& caDir, const std::string& altNames);

    // A set for client tests under root: "ca" and "other" (two CAs), "good"
    // (localhost and 127.0.0.1) and "wrong" (another host name) signed by ca,
    // and the library folders "lib" (ca-bundle.crt of ca), "lib-other" (of
    // other) and "lib-none" (no bundle).
    static void makeTestSet(const std::string& root);

    // Serves with dir/server.pem and dir/server.key.
    explicit TlsPeer(const std::string& dir);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    int port() const { return port_; }

private:
    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
};
