#include "PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace {

constexpr auto kExitLimit = std::chrono::seconds(2);       // for a peer to end on SIGTERM
constexpr auto kWaitSlice = std::chrono::milliseconds(5);  // between looks at a peer's exit

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> args, const std::string& errorFile)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw std::runtime_error("cannot start " + args[0]);
}

PeerProcess::~PeerProcess()
{
    if (running())
        end();
}

bool PeerProcess::running()
{
    if (ended_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0)
        return true;
    ended_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

int PeerProcess::wait(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            end();
            return -1;
        }
        std::this_thread::sleep_for(kWaitSlice);
    }
    return status_;
}

void PeerProcess::end()
{
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kExitLimit;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            ended_ = true;
            break;
        }
        std::this_thread::sleep_for(kWaitSlice);
    }
    status_ = -1;
}
