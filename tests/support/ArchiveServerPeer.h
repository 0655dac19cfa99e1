#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

class ChildProcess;

// The stand-in archive server run beside a test: one H.264 recording made at
// test time in a folder of its own, every request logged to a file the test
// reads back.
class ArchiveServerPeer {
public:
    struct Logged {
        std::string line;                           // the request line as it arrived
        std::map<std::string, std::string> values;  // query pairs as the server decoded them
    };

    // options: the server's own (--auth, --fault, ...); port, recordings and
    // log are set here.
    explicit ArchiveServerPeer(const std::vector<std::string>& options = {});
    ~ArchiveServerPeer();
    ArchiveServerPeer(const ArchiveServerPeer&) = delete;
    ArchiveServerPeer& operator=(const ArchiveServerPeer&) = delete;

    int port() const { return port_; }
    std::vector<Logged> requests() const;
    // The request lines in order, a line repeated right after itself (an
    // authentication challenge and its answer) counted once.
    std::vector<std::string> lines() const;

    static bool available();

private:
    std::string dir_;
    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
};
