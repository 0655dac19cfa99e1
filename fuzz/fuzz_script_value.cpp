// Script values from a page: every conversion either gives a value in range or
// reports a bad_variant_cast; numbers written as text read back unchanged.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "variant.h"

namespace {

template <class T> void convert(const FB::variant& value)
{
    try {
        value.convert_cast<T>();
    } catch (const FB::bad_variant_cast&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    FB::variant value(text);
    convert<int>(value);
    convert<short>(value);
    convert<unsigned>(value);
    convert<long long>(value);
    convert<bool>(value);
    convert<double>(value);
    convert<std::string>(value);

    if (size >= sizeof(double)) {
        double number;
        std::memcpy(&number, data, sizeof number);
        FB::variant numeric(number);
        convert<int>(numeric);
        convert<long long>(numeric);
        if (std::isfinite(number)) {
            std::string written = numeric.convert_cast<std::string>();
            if (FB::variant(written).convert_cast<double>() != number)
                std::abort();
        }
    }
    return 0;
}
