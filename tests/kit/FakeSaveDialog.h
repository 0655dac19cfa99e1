#pragma once
#include <chrono>
#include <string>

// A stand-in for the desktop's save dialog (zenity) that stays open until the
// test releases it: a script named "zenity" in a folder of its own, which notes
// each start, waits for the release (at most a minute) and then answers the
// path the test gave (none: cancelled). Put its folder first on the PATH of the
// process that shows the dialog, without LUMORRA_DIALOG_SCRIPT.
class FakeSaveDialog {
public:
    FakeSaveDialog();
    ~FakeSaveDialog();
    FakeSaveDialog(const FakeSaveDialog&) = delete;
    FakeSaveDialog& operator=(const FakeSaveDialog&) = delete;

    // The folder holding "zenity"; and the PATH with it first.
    const std::string& folder() const { return folder_; }
    std::string path() const;
    // The path each dialog answers once released.
    void answer(const std::string& path);
    // Every dialog shown so far, and those still to show, close.
    void release();
    // How many dialogs started so far.
    int started() const;
    // Waits (bounded) until n dialogs started; false when the time is up first.
    bool waitStarted(int n, std::chrono::milliseconds within = std::chrono::seconds(20)) const;

private:
    std::string folder_;
};

// Puts the dialog's folder first on this process's PATH for its life.
class FakeSaveDialogOnPath {
public:
    explicit FakeSaveDialogOnPath(const FakeSaveDialog& dialog);
    ~FakeSaveDialogOnPath();
    FakeSaveDialogOnPath(const FakeSaveDialogOnPath&) = delete;
    FakeSaveDialogOnPath& operator=(const FakeSaveDialogOnPath&) = delete;

private:
    std::string old_;
    bool hadScript_ = false;
    std::string script_;
};
