/*
 * Asks for a file name to save to, from the first of three sources: an answer scripted in-process,
 * a file named by an environment variable, or the dialog program run through Process. finish
 * refuses empty names, adds the default extension and keeps the length limit. narrow and widen
 * convert between wide strings and UTF-8 and give an empty string on invalid input.
 */
#include "SaveFileDialog.h"

#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <mutex>
#include <vector>

#include <utf8.h>

#include "Process.h"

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

}  // namespace

std::string SaveFileDialog::narrow(const std::wstring& text)
{
    std::string out;
    try {
        // wchar_t is taken as UTF-32; an invalid code point empties the whole result.
        utf8::utf32to8(text.begin(), text.end(), std::back_inserter(out));
    } catch (const utf8::exception&) {
        out.clear();
    }
    return out;
}

std::wstring SaveFileDialog::widen(const std::string& text)
{
    std::wstring out;
    try {
        utf8::utf8to32(text.begin(), text.end(), std::back_inserter(out));
    } catch (const utf8::exception&) {
        out.clear();
    }
    return out;
}

void SaveFileDialog::script(std::optional<std::wstring> answer)
{
    Script& s = scripted();
    std::lock_guard<std::mutex> lock(s.mutex);
    // No value turns scripting off; an empty string keeps it on and answers cancel.
    s.active = answer.has_value();
    s.answer = answer.value_or(std::wstring());
}

bool SaveFileDialog::available()
{
    {
        Script& s = scripted();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.active)
            return true;
    }
    if (!scriptFile().empty())
        return true;
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to these two folders.
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // After a trailing colon the loop reaches one empty last entry and skips it, as it skips any
    // empty entry.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && ::access((folder + "/" + kDialogProgram).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string SaveFileDialog::scriptFile()
{
    const char* file = std::getenv("LUMORRA_DIALOG_SCRIPT");
    return file ? std::string(file) : std::string();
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
    // Only the last component is checked: "/tmp/a" with "png" gives "/tmp/a.png", while "/tmp/a.b"
    // stays as it is.
    if (!defaultExtension.empty() && name.find(L'.') == std::wstring::npos)
        path += L"." + defaultExtension;
    // A path of kCapacity characters or more counts as cancel.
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
    const std::string file = scriptFile();
    if (!file.empty()) {
        // Each request adds its initial name as a line to a side file; the first line of the
        // script file is the answer, and a missing file or empty line cancels.
        std::ofstream(file + ".asked", std::ios::app) << narrow(initialName) << '\n';
        std::ifstream in(file);
        std::string answer;
        if (!in || !std::getline(in, answer))
            return {};
        return finish(widen(answer), defaultExtension);
    }
    std::vector<std::string> args = {kDialogProgram, "--file-selection", "--save"};
    if (!initialName.empty() && initialName.size() < kCapacity)
        args.push_back("--filename=" + narrow(initialName));
    if (ownerWindow != 0)
        args.push_back("--attach=" + std::to_string(ownerWindow));
    // Pairs of description and pattern, each ending with a NUL.
    std::size_t pos = 0;
    // Example: L"Images\0*.png\0\0" gives "--file-filter=Images | *.png"; an empty description or
    // a pair missing its last NUL ends the list.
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
    int status = -1;
    std::string chosen = Process::run(args, status, 64 * 1024);
    // A non-zero status, or -1 when the program could not start, is a cancel.
    if (status != 0)
        return {};
    // Line ends come from the program's output and would otherwise stay in the path.
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r'))
        chosen.pop_back();
    return finish(widen(chosen), defaultExtension);
}

}  // namespace Platform
