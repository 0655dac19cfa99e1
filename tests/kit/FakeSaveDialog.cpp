/*
 * Puts a shell script named zenity in its own temporary folder and lets tests control it through
 * files there. Each run appends a line to started, waits for release, then prints answer.
 * FakeSaveDialogOnPath puts that folder first on PATH for its lifetime and restores the
 * environment afterwards.
 */
#include "FakeSaveDialog.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <boost/filesystem.hpp>

#include "ArchiveServerProcess.h"

namespace {

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

}  // namespace

FakeSaveDialog::FakeSaveDialog() : folder_(ArchiveServerProcess::temporaryFolder())
{
    const std::string script = folder_ + "/zenity";
    {
        std::ofstream out(script);
        // The script checks every 0.05 s, up to 1200 times, so an unreleased dialog gives up after
        // about a minute. With no answer file, it prints nothing.
        out << "#!/bin/sh\n"
               "echo started >> "
            << quoted(folder_ + "/started")
            << "\n"
               "i=0\n"
               "while [ ! -e "
            << quoted(folder_ + "/release")
            << " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
               "cat "
            << quoted(folder_ + "/answer") << " 2>/dev/null\n";
        if (!out)
            throw std::runtime_error("cannot write the fake dialog");
    }
    ::chmod(script.c_str(), 0755);
}

FakeSaveDialog::~FakeSaveDialog()
{
    // A dialog still open ends at once.
    release();
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder_, ignored);
}

std::string FakeSaveDialog::path() const
{
    const char* old = std::getenv("PATH");
    return folder_ + ":" + (old ? old : "/usr/bin:/bin");
}

void FakeSaveDialog::answer(const std::string& path)
{
    std::ofstream(folder_ + "/answer") << path << '\n';
}

void FakeSaveDialog::release()
{
    // The release file is never removed, so every dialog started afterwards returns at once.
    std::ofstream(folder_ + "/release") << "go\n";
}

int FakeSaveDialog::started() const
{
    std::ifstream in(folder_ + "/started");
    int n = 0;
    // The script writes one line per run, so the count is how many dialogs have started.
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

bool FakeSaveDialog::waitStarted(int n, std::chrono::milliseconds within) const
{
    const auto end = std::chrono::steady_clock::now() + within;
    while (started() < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return started() >= n;
}

FakeSaveDialogOnPath::FakeSaveDialogOnPath(const FakeSaveDialog& dialog)
{
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    const char* script = std::getenv("LUMORRA_DIALOG_SCRIPT");
    hadScript_ = script != nullptr;
    script_ = script ? script : "";
    ::setenv("PATH", dialog.path().c_str(), 1);
    ::unsetenv("LUMORRA_DIALOG_SCRIPT");
}

FakeSaveDialogOnPath::~FakeSaveDialogOnPath()
{
    ::setenv("PATH", old_.c_str(), 1);
    // When the variable was unset before, it stays unset.
    if (hadScript_)
        ::setenv("LUMORRA_DIALOG_SCRIPT", script_.c_str(), 1);
}
