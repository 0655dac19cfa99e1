/*
 * Shows an error box through the dialog program run by Process; when a script file is set, the
 * message goes to a side file instead.
 */
#include "MessageBox.h"

#include <fstream>
#include <vector>

#include "Process.h"
#include "SaveFileDialog.h"

namespace Platform {

void MessageBox::show(unsigned long ownerWindow, const std::string& text, const std::string& caption)
{
    const std::string file = SaveFileDialog::scriptFile();
    if (!file.empty()) {
        std::ofstream out(file + ".messages", std::ios::app);
        out << caption << ": " << text << '\n';
        return;
    }
    std::vector<std::string> args = {"zenity", "--error", "--title=" + caption, "--text=" + text, "--no-markup"};
    if (ownerWindow != 0)
        args.push_back("--attach=" + std::to_string(ownerWindow));
    int status = -1;
    // Output is capped at 4096 bytes and the exit status is not used.
    Process::run(args, status, 4096);
}

}  // namespace Platform
