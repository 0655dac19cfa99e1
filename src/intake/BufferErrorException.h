#pragma once
#include <exception>

// Thrown by a stream buffer when its read position would pass its write
// position, or when a clip would outgrow what the buffer can address.
class BufferErrorException : public std::exception {
public:
    const char* what() const noexcept override { return "BufferErrorException"; }
};
