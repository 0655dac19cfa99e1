#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace Platform {

// Runs a program with an argument list (no shell) and collects its standard
// output, up to a cap.
class Process {
public:
    // Returns the program's standard output; status is its exit status, or -1
    // when it could not be started or did not exit normally.
    static std::string run(const std::vector<std::string>& args, int& status,
                           std::size_t outputCap = 64 * 1024 * 1024);
};

}  // namespace Platform
