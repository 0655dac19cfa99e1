/*
 * Makes a throwaway certificate authority and a server certificate with the openssl command, then
 * runs openssl s_server on a loopback port for a test to connect to. makeAuthority must run before
 * makeServer, which signs with the authority's key and certificate in caDir. The constructor reads
 * the chosen port from the server's output, and the destructor ends and reaps the process.
 */
#include "TlsPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "Process.h"

extern char** environ;

namespace {

// Runs one command and waits for it; a nonzero exit status throws, naming args[1], the openssl
// subcommand.
void tool(const std::vector<std::string>& args)
{
    int status = -1;
    Platform::Process::run(args, status);
    if (status != 0)
        throw std::runtime_error("openssl failed: " + args[1]);
}

}  // namespace

void TlsPeer::makeAuthority(const std::string& dir, const std::string& name)
{
    // A self-signed certificate valid for two days, with an unencrypted key (-nodes), marked as a
    // CA that may sign certificates and revocation lists.
    tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key", "-out",
          dir + "/ca.pem", "-days", "2", "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

void TlsPeer::makeServer(const std::string& dir, const std::string& caDir, const std::string& altNames)
{
    tool({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/server.key", "-out",
          dir + "/server.csr", "-subj", "/CN=lumorra-test-server"});
    {
        // altNames is written after "subjectAltName=" exactly as given, so it must already be in
        // openssl's extension syntax.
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

TlsPeer::TlsPeer(const std::string& dir)
{
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except the write end duplicated onto its
    // standard output, which dup2 leaves open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> args = {"openssl", "s_server", "-www", "-cert", dir + "/server.pem",
                                     "-key", dir + "/server.key", "-accept", "127.0.0.1:0"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its own write end so that read returns 0 once s_server exits, which ends
    // the wait early.
    close(fds[1]);
    output_ = fds[0];
    if (rc != 0)
        throw std::runtime_error("openssl s_server did not start");
    // s_server names its port in a line "ACCEPT 127.0.0.1:PORT".
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{output_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        std::size_t at = text.find("ACCEPT 127.0.0.1:");
        std::size_t end = at == std::string::npos ? at : text.find('\n', at);
        if (end != std::string::npos)
            port_ = std::stoi(text.substr(at + 17, end - at - 17));
    }
    // The destructor does not run when the constructor throws, so the child is stopped and reaped
    // here.
    if (port_ == 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("openssl s_server gave no port: " + text);
    }
}

TlsPeer::~TlsPeer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0)
        close(output_);
}
