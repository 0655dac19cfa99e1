#pragma once
#include <cstddef>
#include <string>

#include "bad_variant_cast.h"

namespace FB {

// Thrown inside a wrapped method when an argument does not convert (index 1
// and up) or the argument count is wrong (index 0); the registered name is
// added when it becomes a script_error.
class bad_argument : public bad_variant_cast {
public:
    bad_argument(std::size_t index, const std::string& message)
        : bad_variant_cast(message), index_(index) {}
    std::size_t index() const { return index_; }

private:
    std::size_t index_;
};

}  // namespace FB
