/*
 * Builds throwaway TLS material with the openssl command-line tool and runs an "openssl s_server"
 * child on a loopback port for client tests. makeTestSet first calls makeAuthority for both CAs,
 * because makeServer signs with ca.pem and ca.key from caDir, and then copies each CA certificate
 * into a bundle folder. The constructor expects dir to already hold the server.pem and server.key
 * that makeServer writes. Each openssl step goes through tool, which throws when the command exits
 * nonzero.
 */
#include "TlsPeer.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include <boost/filesystem.hpp>

#include "ChildProcess.h"
#include "Process.h"

namespace {

void tool(const std::vector<std::string>& args)
{
    // The status starts at -1, so it counts as a failure unless run sets it to 0.
    int status = -1;
    Platform::Process::run(args, status);
    // args[1] is the openssl subcommand ("req" or "x509") and is named in the error.
    if (status != 0)
        throw std::runtime_error("openssl failed: " + args[1]);
}

}  // namespace

void TlsPeer::makeAuthority(const std::string& dir, const std::string& name)
{
    // With -nodes the key is written unencrypted, so the signing step and s_server can read it
    // without a passphrase; the certificate is valid for 2 days.
    tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key", "-out",
          dir + "/ca.pem", "-days", "2", "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

void TlsPeer::makeServer(const std::string& dir, const std::string& caDir, const std::string& altNames)
{
    tool({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/server.key", "-out",
          dir + "/server.csr", "-subj", "/CN=lumorra-test-server"});
    {
        // The subjectAltName and serverAuth usage reach the signed certificate only through this
        // file, which is passed to "x509 -req" as -extfile.
        FILE* ext = std::fopen((dir + "/server.ext").c_str(), "w");
        if (!ext)
            throw std::runtime_error("server.ext");
        std::fprintf(ext, "subjectAltName=%s\nextendedKeyUsage=serverAuth\n", altNames.c_str());
        std::fclose(ext);
    }
    tool({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", caDir + "/ca.pem", "-CAkey",
          caDir + "/ca.key", "-CAcreateserial", "-out", dir + "/server.pem", "-days", "2", "-extfile",
          dir + "/server.ext"});
}

void TlsPeer::makeTestSet(const std::string& root)
{
    namespace fs = boost::filesystem;
    // "lib-none" is created but never gets a bundle.
    for (const char* d : {"/ca", "/other", "/good", "/wrong", "/lib", "/lib-other", "/lib-none"})
        fs::create_directories(root + d);
    makeAuthority(root + "/ca", "Lumorra Test CA");
    makeAuthority(root + "/other", "Some Other CA");
    makeServer(root + "/good", root + "/ca", "DNS:localhost,IP:127.0.0.1");
    makeServer(root + "/wrong", root + "/ca", "DNS:elsewhere.invalid");
    fs::copy_file(root + "/ca/ca.pem", root + "/lib/ca-bundle.crt");
    fs::copy_file(root + "/other/ca.pem", root + "/lib-other/ca-bundle.crt");
}

TlsPeer::TlsPeer(const std::string& dir)
{
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "openssl", "s_server", "-www", "-cert", dir + "/server.pem", "-key", dir + "/server.key", "-accept",
        "127.0.0.1:0"});
    port_ = std::stoi(server_->waitForLine("ACCEPT 127.0.0.1:", 20));
}

TlsPeer::~TlsPeer() = default;
