/*
 * Runs the archive server executable as a child process for tests, and reads what it leaves in a
 * private temporary folder. The constructor spawns it on port 0 with its output redirected to
 * output.txt. It then polls that file until a listening line gives the port, and removes the
 * folder and throws if the child exits or 30 seconds pass. stop terminates and reaps the child,
 * and the destructor calls it before deleting the folder. requests parses the tab-separated log
 * the server is told to write. Static helpers write credential files and make test certificates.
 */
#include "ArchiveServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/filesystem.hpp>

#include "Recordings.h"

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the end is kept as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 't')
            out += '\t';
        else if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

}  // namespace

std::string ArchiveServerProcess::program()
{
    return LUMORRA_ARCHIVE_SERVER;
}

std::string ArchiveServerProcess::temporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumorra-test-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then names the created folder.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

ArchiveServerProcess::ArchiveServerProcess(const std::string& recordings, const std::vector<std::string>& options)
    : folder_(temporaryFolder())
{
    // Port 0 lets the server pick a free port, which it reports in its output.
    std::vector<std::string> args = {program(), "--port", "0", "--recordings", recordings, "--log", folder_ + "/requests.log"};
    args.insert(args.end(), options.begin(), options.end());
    // Any --tls-cert option makes url use https.
    for (const std::string& a : options)
        tls_ = tls_ || a == "--tls-cert";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = folder_ + "/output.txt";
    // stdout goes to output.txt, stderr is duplicated onto it, and stdin reads /dev/null.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // argv[0] is used as the executable path, with no PATH search.
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        boost::filesystem::remove_all(folder_);
        throw std::runtime_error("cannot start " + program());
    }
    // The first line of its output names the port.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = readFile(out);
        const std::size_t end = text.find('\n');
        // Waits for a complete first line that begins with "listening ". The port is the text
        // after the last colon before the newline, for example ":41234" gives 41234.
        if (end != std::string::npos && text.rfind("listening ", 0) == 0) {
            const std::size_t colon = text.rfind(':', end);
            port_ = std::stoi(text.substr(colon + 1, end - colon - 1));
            return;
        }
        int st = 0;
        // The child exited without announcing a port. It is reaped here, and its output goes into
        // the message.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            const std::string message = "archive server did not start: " + text;
            boost::filesystem::remove_all(folder_);
            throw std::runtime_error(message);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout the child is killed before the folder is removed.
    stop();
    boost::filesystem::remove_all(folder_);
    throw std::runtime_error("archive server did not say it listens");
}

ArchiveServerProcess::~ArchiveServerProcess()
{
    stop();
    boost::system::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    boost::filesystem::remove_all(folder_, ec);
}

int ArchiveServerProcess::stop()
{
    // Repeated calls return the saved status.
    if (pid_ < 0)
        return status_;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int st = 0;
    pid_t done = 0;
    // Polls every 5 ms for up to 10 seconds after SIGTERM.
    while ((done = waitpid(pid_, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Still running: it is killed with SIGKILL and waited for, and the status becomes -1.
    if (done == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        status_ = -1;
    } else {
        // The exit code on a normal exit, and -1 when a signal ended the child.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    pid_ = -1;
    return status_;
}

std::string ArchiveServerProcess::url(const std::string& path) const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<ArchiveServerProcess::Request> ArchiveServerProcess::requests() const
{
    std::vector<Request> out;
    std::istringstream lines(readFile(folder_ + "/requests.log"));
    std::string line;
    while (std::getline(lines, line)) {
        Request r;
        std::size_t tab = line.find('\t');
        // Each log line holds the escaped request line, then tab-separated key=value pairs.
        r.line = unescape(line.substr(0, tab));
        while (tab != std::string::npos) {
            const std::size_t next = line.find('\t', tab + 1);
            const std::string pair = line.substr(tab + 1, next == std::string::npos ? std::string::npos : next - tab - 1);
            const std::size_t eq = pair.find('=');
            r.query.emplace_back(unescape(pair.substr(0, eq)), unescape(pair.substr(eq + 1)));
            tab = next;
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::string> ArchiveServerProcess::requestLines() const
{
    std::vector<std::string> out;
    for (const Request& r : requests())
        out.push_back(r.line);
    return out;
}

std::vector<std::string> ArchiveServerProcess::requestLines(const std::string& path) const
{
    std::vector<std::string> out;
    for (const std::string& line : requestLines())
        if (line.rfind("GET /" + path, 0) == 0)
            out.push_back(line);
    return out;
}

std::string ArchiveServerProcess::output() const
{
    return readFile(folder_ + "/output.txt");
}

std::string ArchiveServerProcess::credentialsFile(const std::string& folder, const std::string& user,
                                                  const std::string& password)
{
    // The atomic counter gives each call in this process a distinct file name.
    static std::atomic<int> counter{0};
    const std::string path = folder + "/credentials-" + std::to_string(++counter);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path);
    const std::string text = user + ":" + password + "\n";
    // A short write counts as failure.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot write " + path);
    return path;
}

void ArchiveServerProcess::makeCertificates(const std::string& folder)
{
    int status = -1;
    Recordings::run({LUMORRA_MAKE_TEST_CA, folder}, status);
    // Any nonzero status from the certificate tool throws.
    if (status != 0)
        throw std::runtime_error("cannot make test certificates in " + folder);
}
