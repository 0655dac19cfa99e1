/*
 * Free-function front to the platform's save dialog: passes all four arguments to
 * Platform::SaveFileDialog::show unchanged and returns its result.
 */
#include "ShowSaveFileDialog.h"

#include "SaveFileDialog.h"

std::wstring ShowSaveFileDialog(unsigned long ownerWindow, const std::wstring& filter,
                                const std::wstring& defaultExtension, const std::wstring& initialName)
{
    return Platform::SaveFileDialog::show(ownerWindow, filter, defaultExtension, initialName);
}
