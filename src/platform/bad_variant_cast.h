#pragma once
#include <stdexcept>
#include <string>

namespace FB {

// A script value that cannot be converted to the type asked for.
class bad_variant_cast : public std::runtime_error {
public:
    explicit bad_variant_cast(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace FB
