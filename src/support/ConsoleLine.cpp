/*
 * Builds the text with its line end first, so one fwrite under the stdout lock writes both,
 * flushed before the lock is released.
 */
#include "ConsoleLine.h"

#include <cstdio>

namespace ZOR {

void ConsoleLine::write(const std::string& text)
{
    const std::string line = text + "\n";
    flockfile(stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    funlockfile(stdout);
}

}  // namespace ZOR
