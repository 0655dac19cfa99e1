#include "SaveFileDialog.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <utf8.h>

extern char** environ;

namespace Platform {

namespace {

struct Script {
    std::mutex mutex;
    bool active = false;
    std::wstring answer;  // empty: cancel
};

Script& scripted()
{
    static Script s;
    return s;
}

std::string narrow(const std::wstring& text)
{
    std::string out;
    try {
        utf8::utf32to8(text.begin(), text.end(), std::back_inserter(out));
    } catch (const utf8::exception&) {
        out.clear();
    }
    return out;
}

std::wstring widen(const std::string& text)
{
    std::wstring out;
    try {
        utf8::utf8to32(text.begin(), text.end(), std::back_inserter(out));
    } catch (const utf8::exception&) {
        out.clear();
    }
    return out;
}

// Runs the chooser with an argument list and returns its standard output.
std::string runChooser(const std::vector<std::string>& args, bool& ok)
{
    ok = false;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    if (rc == 0) {
        char chunk[1024];
        for (;;) {
            ssize_t got = read(pipeFds[0], chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            if (out.size() < 64 * 1024)
                out.append(chunk, static_cast<std::size_t>(got));
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    close(pipeFds[0]);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

}  // namespace

void SaveFileDialog::script(std::optional<std::wstring> answer)
{
    Script& s = scripted();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.active = answer.has_value();
    s.answer = answer.value_or(std::wstring());
}

void SaveFileDialog::scriptCancel()
{
    script(std::wstring());
}

std::wstring SaveFileDialog::finish(const std::wstring& typed, const std::wstring& defaultExtension)
{
    if (typed.empty())
        return {};
    std::wstring path = typed;
    std::size_t slash = path.find_last_of(L'/');
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return {};
    if (!defaultExtension.empty() && name.find(L'.') == std::wstring::npos)
        path += L"." + defaultExtension;
    if (path.size() >= kCapacity)
        return {};
    return path;
}

std::wstring SaveFileDialog::show(unsigned long ownerWindow, const std::wstring& filter,
                                  const std::wstring& defaultExtension, const std::wstring& initialName)
{
    {
        Script& s = scripted();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.active)
            return finish(s.answer, defaultExtension);
    }
    std::vector<std::string> args = {"zenity", "--file-selection", "--save"};
    if (!initialName.empty() && initialName.size() < kCapacity)
        args.push_back("--filename=" + narrow(initialName));
    if (ownerWindow != 0)
        args.push_back("--attach=" + std::to_string(ownerWindow));
    // Pairs of description and pattern, each ending with a NUL.
    std::size_t pos = 0;
    while (pos < filter.size() && filter[pos] != L'\0') {
        std::size_t descEnd = filter.find(L'\0', pos);
        if (descEnd == std::wstring::npos)
            break;
        std::size_t patEnd = filter.find(L'\0', descEnd + 1);
        if (patEnd == std::wstring::npos)
            break;
        args.push_back("--file-filter=" + narrow(filter.substr(pos, descEnd - pos)) + " | " +
                       narrow(filter.substr(descEnd + 1, patEnd - descEnd - 1)));
        pos = patEnd + 1;
    }
    bool ok = false;
    std::string chosen = runChooser(args, ok);
    if (!ok)
        return {};
    return finish(widen(chosen), defaultExtension);
}

}  // namespace Platform
