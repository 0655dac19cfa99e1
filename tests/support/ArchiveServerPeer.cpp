/*
 * Runs the archive server as a child process in a private temporary directory holding one H264
 * recording, reads the port it listens on, and parses the requests it logged. Built without the
 * archive server's build macro, available answers false and the constructor throws.
 */
#include "ArchiveServerPeer.h"

#include <fstream>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "ChildProcess.h"
#include "Recordings.h"

namespace {

// Undoes the log's escapes (\\, \t, \r, \n, \xHH).
std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text is kept as is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 't')
            out += '\t';
        else if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 'x' && i + 2 < text.size()) {
            // Two characters after the x are read as one hex byte, so \x41 gives A; without two
            // following characters, or for any other escaped character such as a second backslash,
            // the character itself is kept.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

}  // namespace

bool ArchiveServerPeer::available()
{
#ifdef LUMORRA_ARCHIVE_SERVER
    return true;
#else
    return false;
#endif
}

ArchiveServerPeer::ArchiveServerPeer(const std::vector<std::string>& options)
{
#ifdef LUMORRA_ARCHIVE_SERVER
    namespace fs = boost::filesystem;
    dir_ = (fs::temp_directory_path() / fs::unique_path("lumorra-server-%%%%%%%%")).string();
    fs::create_directories(dir_ + "/recordings");
    fs::copy_file(Recordings::path(Recordings::H264), dir_ + "/recordings/h264.mkv");
    // Port 0 leaves the choice to the server, which reports its address on the line waited for
    // below.
    std::vector<std::string> args = {LUMORRA_ARCHIVE_SERVER, "--port", "0", "--recordings", dir_ + "/recordings",
                                     "--log", dir_ + "/requests.log", "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    server_ = std::make_unique<ChildProcess>(args);
    std::string address = server_->waitForLine("listening ", 30);
    // The port is the digits after the last colon, so a line ending ':40123' gives 40123.
    port_ = std::stoi(address.substr(address.rfind(':') + 1));
#else
    (void)options;
    throw std::runtime_error("the stand-in archive server is not built");
#endif
}

ArchiveServerPeer::~ArchiveServerPeer()
{
    // The server is released before its directory is removed; the error_code overload keeps a
    // failed removal from throwing in the destructor.
    server_.reset();
    boost::system::error_code error;
    boost::filesystem::remove_all(dir_, error);
}

std::vector<ArchiveServerPeer::Logged> ArchiveServerPeer::requests() const
{
    std::vector<Logged> out;
    std::ifstream log(dir_ + "/requests.log");
    std::string text;
    while (std::getline(log, text)) {
        Logged logged;
        // A log line is the escaped request line followed by tab-separated key=value fields;
        // fields without '=' are skipped.
        std::size_t tab = text.find('\t');
        logged.line = unescape(text.substr(0, tab));
        while (tab != std::string::npos) {
            std::size_t next = text.find('\t', tab + 1);
            std::string pair = text.substr(tab + 1, next == std::string::npos ? std::string::npos : next - tab - 1);
            std::size_t eq = pair.find('=');
            if (eq != std::string::npos)
                logged.values.emplace(unescape(pair.substr(0, eq)), unescape(pair.substr(eq + 1)));
            tab = next;
        }
        out.push_back(logged);
    }
    return out;
}

std::vector<std::string> ArchiveServerPeer::lines() const
{
    std::vector<std::string> out;
    // Only consecutive repeats merge: lines A, A, B, A give A, B, A.
    for (const Logged& r : requests())
        if (out.empty() || out.back() != r.line)
            out.push_back(r.line);
    return out;
}
