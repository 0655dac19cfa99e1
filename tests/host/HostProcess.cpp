/*
 * Runs lumorra-host as a child process with pipes on its standard input and output, sends it text,
 * and reads its output back line by line under deadlines. The constructor spawns the child, while
 * write, readUntil and printed drive it during a test. finish closes the input, drains what is
 * left, reaps the child and records its exit status; the destructor calls it, so every spawned
 * host is waited for. All reading goes through readLine, which appends each line to run_.lines, so
 * printed can match earlier lines and finish returns the whole transcript.
 */
#include "HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

HostProcess::HostProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    int in[2], out[2];
    // Both pipes are close-on-exec. The dup2 copies on the child's descriptors 0 and 1 do not
    // inherit that flag, so only those survive the exec. If either pipe fails, pid_ stays -1 and
    // started() is false.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The strings in all must outlive posix_spawn, because argv points into them.
    std::vector<std::string> all = {LUMORRA_HOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The test's own DISPLAY and session bus never leak in; the given
    // variables win. Without a session bus, SDL's D-Bus library would fork a
    // bus launcher from the player's thread, and a child forked from a
    // sanitized multi-threaded process can spin in the sanitizer's allocator
    // before its exec, leaving the host waiting on it for ever. The host gets
    // an address that refuses at once.
    std::vector<std::string> env = environment;
    const std::string bus = "DBUS_SESSION_BUS_ADDRESS=";
    bool ownBus = false;
    for (const auto& mine : environment)
        ownBus = ownBus || mine.rfind(bus, 0) == 0;
    if (!ownBus)
        env.push_back(bus + "unix:path=/nonexistent/lumorra-test-bus");
    // Inherited variables follow the given ones, minus DISPLAY, the bus address and any name the
    // given list sets, so each name appears once. Example: given "DISPLAY=:5" and inherited
    // "DISPLAY=:0" and "HOME=/x", env keeps DISPLAY=:5 and HOME=/x.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS";
        for (const auto& mine : environment)
            replaced = replaced || mine.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
}

HostProcess::~HostProcess()
{
    finish();
}

void HostProcess::write(const std::string& text)
{
    std::size_t done = 0;
    // The loop retries partial writes and EINTR. It stops on an error, a zero write or a closed
    // input.
    while (input_ >= 0 && done < text.size()) {
        ssize_t wrote = ::write(input_, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<std::size_t>(wrote);
    }
}

bool HostProcess::readUntil(const std::string& wanted, std::chrono::milliseconds within)
{
    std::string found;
    return readUntil([&](const std::string& line) { return line == wanted; }, found, within);
}

bool HostProcess::readUntil(const std::function<bool(const std::string&)>& test, std::string& found,
                            std::chrono::milliseconds within)
{
    auto deadline = std::chrono::steady_clock::now() + within;
    std::string line;
    // Lines that fail the test are still kept in run_.lines by readLine.
    while (readLine(line, deadline))
        if (test(line)) {
            found = line;
            return true;
        }
    return false;
}

bool HostProcess::printed(const std::string& line, std::chrono::milliseconds within)
{
    // The transcript is searched first, so a line already read matches without waiting.
    return std::find(run_.lines.begin(), run_.lines.end(), line) != run_.lines.end() || readUntil(line, within);
}

HostRun HostProcess::finish(std::chrono::milliseconds within)
{
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + within;
    std::string line;
    while (readLine(line, deadline)) {
    }
    // readLine returns false both at end of output and at the deadline, so only the clock tells
    // which happened.
    bool timedOut = std::chrono::steady_clock::now() >= deadline;
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
    if (pid_ > 0) {
        // The child is killed only on timeout. A killed child, or one ended by a signal, gets
        // status -1.
        if (timedOut)
            ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        run_.status = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }
    // A second call finds the descriptors and pid_ at -1 and returns the same run_.
    return run_;
}

bool HostProcess::readLine(std::string& line, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // pending_ holds the bytes after the last newline read so far.
        std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            run_.lines.push_back(line);
            return true;
        }
        if (output_ < 0)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd readable{output_, POLLIN, 0};
        // Each poll waits at most one second and the remaining time is recomputed every round.
        // Example: with 2500 ms left, the polls wait 1000, 1000 and then 500 ms.
        int ready = ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        char chunk[4096];
        ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // At end of output or on a read error, a trailing piece without a newline becomes the last
        // line.
        if (got <= 0) {
            ::close(output_);
            output_ = -1;
            if (!pending_.empty()) {
                line = pending_;
                pending_.clear();
                run_.lines.push_back(line);
                return true;
            }
            return false;
        }
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool endedCleanly(const HostRun& run)
{
    // The last line must be exactly "unloaded".
    return run.status == 0 && !run.lines.empty() && run.lines.back() == "unloaded";
}

HostRun runHost(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                const std::string& input)
{
    HostProcess host(args, environment);
    host.write(input);
    return host.finish();
}

std::vector<std::string> withoutClientLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (line.rfind("CCurlClient ", 0) != 0 && line.rfind("CURL ", 0) != 0 && line.rfind("Curl Error code", 0) != 0)
            kept.push_back(line);
    return kept;
}

std::vector<std::string> lastOwnLines(const std::vector<std::string>& lines, std::size_t n)
{
    const std::vector<std::string> own = withoutClientLines(lines);
    // min clamps n to the size. Example: n=5 with 3 kept lines returns all 3.
    return std::vector<std::string>(own.end() - static_cast<long>(std::min(n, own.size())), own.end());
}

Window findWindow(Display* display, const std::string& title)
{
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Only the root's direct children are searched, and the first title match wins.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name)
                found = children[i];
            // The name is freed only when XFetchName returned one.
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}
