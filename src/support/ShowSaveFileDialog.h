#pragma once
#include <string>

// Shows the save-file dialog and returns the chosen full path, or an empty
// string when the user cancels or the dialog fails.
std::wstring ShowSaveFileDialog(unsigned long ownerWindow, const std::wstring& filter,
                                const std::wstring& defaultExtension, const std::wstring& initialName);
