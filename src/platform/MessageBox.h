#pragma once
#include <string>

namespace Platform {

// The desktop's message box with one OK button. Interactive form: zenity, run
// without a shell. With LUMORRA_DIALOG_SCRIPT set (the host and tests) the
// message is appended as one line "caption: text" to that file's name plus
// ".messages" instead. Any thread; returns when the box is closed.
class MessageBox {
public:
    static void show(unsigned long ownerWindow, const std::string& text, const std::string& caption);
};

}  // namespace Platform
