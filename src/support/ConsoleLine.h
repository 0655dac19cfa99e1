#pragma once
#include <string>

namespace ZOR {

// A line on standard output written whole: threads that print at the same
// time never split each other's lines, nor a host's own output lines.
class ConsoleLine {
public:
    // Writes the text and a line end in one locked write, then flushes.
    static void write(const std::string& text);
};

}  // namespace ZOR
