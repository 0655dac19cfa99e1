/*
 * Finds the library file holding the symbol with dladdr and reopens it with RTLD_NOLOAD |
 * RTLD_NODELETE, which pins it without loading anything new.
 */
#include "LibraryResidency.h"

#include <dlfcn.h>

namespace ZOR {

void LibraryResidency::keep(const void* symbol)
{
    Dl_info info;
    if (::dladdr(symbol, &info) && info.dli_fname)
        ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace ZOR
