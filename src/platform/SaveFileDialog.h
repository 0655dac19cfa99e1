#pragma once
#include <optional>
#include <string>

namespace Platform {

// The desktop's save-file dialog. Interactive form: zenity, run without a shell.
// Scripted form (the host and tests): answer a given path, or cancel; or,
// across processes, the environment variable LUMORRA_DIALOG_SCRIPT names a
// file whose first line is the answer each time the dialog shows (a missing
// or empty file cancels); each suggested name is appended as a line to that
// file's name plus ".asked".
class SaveFileDialog {
public:
    static constexpr std::size_t kCapacity = 260;  // characters, the terminator included
    // The desktop's dialog program, looked up on PATH.
    static constexpr const char* kDialogProgram = "zenity";

    // filter: pairs of description and pattern, each ending with '\0', the list
    // ending with one more '\0'. Returns the chosen path, or empty on cancel or failure.
    static std::wstring show(unsigned long ownerWindow, const std::wstring& filter,
                             const std::wstring& defaultExtension, const std::wstring& initialName);

    // Whether a dialog can show: a scripted answer, LUMORRA_DIALOG_SCRIPT, or
    // the dialog program (zenity) found on PATH.
    static bool available();

    // Scripted answers; std::nullopt returns to the interactive form.
    static void script(std::optional<std::wstring> answer);
    static void scriptCancel();
    // The file of LUMORRA_DIALOG_SCRIPT; empty when it is not set.
    static std::string scriptFile();

    // UTF-8 and the dialog's wide text; empty when the text does not convert.
    static std::string narrow(const std::wstring& text);
    static std::wstring widen(const std::string& text);

    // Applies the dialog's rules to what the user typed: the default extension is
    // added when the name has none, and a path that does not fit is a failure.
    static std::wstring finish(const std::wstring& typed, const std::wstring& defaultExtension);
};

}  // namespace Platform
