#pragma once
#include <stdexcept>
#include <string>

namespace FB {

// An error handed to the calling page script as an exception.
class script_error : public std::runtime_error {
public:
    explicit script_error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace FB
