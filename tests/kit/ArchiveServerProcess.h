#pragma once
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Runs the stand-in archive server (lumorra-archive-server) as a child
// process on 127.0.0.1 with a free port, for tests. Each run has its own
// temporary folder holding the request log and the server's output.
class ArchiveServerProcess {
public:
    // One logged request: the request line as received, and its query pairs
    // as the server percent-decoded them.
    struct Request {
        std::string line;
        std::vector<std::pair<std::string, std::string>> query;
    };

    // Starts the server on the recordings folder with further options (for
    // example {"--pace", "fast"}, {"--auth", "digest", "--credentials-file", f});
    // returns once it listens. Throws std::runtime_error when it does not start.
    explicit ArchiveServerProcess(const std::string& recordings, const std::vector<std::string>& options = {});
    ~ArchiveServerProcess();
    ArchiveServerProcess(const ArchiveServerProcess&) = delete;
    ArchiveServerProcess& operator=(const ArchiveServerProcess&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT/" + path, or https with --tls-cert.
    std::string url(const std::string& path = std::string()) const;
    // The requests received so far, in order.
    std::vector<Request> requests() const;
    std::vector<std::string> requestLines() const;
    // The request lines of GETs whose target starts with "/" + path.
    std::vector<std::string> requestLines(const std::string& path) const;
    // What the server wrote to standard output and standard error.
    std::string output() const;
    // SIGTERM, then waits (SIGKILL after 10 s); returns the exit status, or
    // -1 when it did not exit by itself. A second call returns the same.
    int stop();
    // The run's own temporary folder (removed with the object).
    const std::string& folder() const { return folder_; }

    // Writes "user:password" to a new file in the folder (mode 0600) for
    // --credentials-file; returns its path.
    static std::string credentialsFile(const std::string& folder, const std::string& user, const std::string& password);
    // Writes a test CA ("ca-bundle.crt") and server certificates (server.crt
    // and server.key for 127.0.0.1 and localhost; wronghost.crt and
    // wronghost.key for another name) into the folder; throws on failure.
    static void makeCertificates(const std::string& folder);
    // A new temporary folder (for recordings or certificates); the caller removes it.
    static std::string temporaryFolder();
    static std::string program();

private:
    std::string folder_;
    bool tls_ = false;
    pid_t pid_ = -1;
    int port_ = 0;
    int status_ = -1;
};
