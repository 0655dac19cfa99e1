#pragma once
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "FBForward.h"
#include "bad_variant_cast.h"

namespace FB {

// A script value: empty (undefined), null, boolean, integer, number, text, list,
// a page object (JSObject) or a scripting object of the plug-in (JSAPI).
class variant {
public:
    struct Null {
        bool operator==(const Null&) const { return true; }
    };
    enum class Kind { Empty, Null, Boolean, Integer, Number, Text, List, Object, Api };

    variant() = default;
    static variant null() { variant v; v.value_ = Null{}; return v; }
    variant(bool value) : value_(value) {}
    variant(int value) : value_(std::int64_t(value)) {}
    variant(long value) : value_(std::int64_t(value)) {}
    variant(long long value) : value_(std::int64_t(value)) {}
    variant(unsigned value) : value_(std::int64_t(value)) {}
    variant(double value) : value_(value) {}
    variant(const char* value) : value_(std::string(value ? value : "")) {}
    variant(std::string value) : value_(std::move(value)) {}
    variant(VariantList value);
    variant(JSObjectPtr value);
    variant(JSAPIPtr value);

    Kind kind() const;
    bool empty() const { return kind() == Kind::Empty; }
    bool isNull() const { return kind() == Kind::Null; }
    // The value's kind in words, for error messages ("an integer", "a text").
    std::string typeName() const;
    // A short description of the value for error messages; text is cut.
    std::string describe() const;

    // Conversions to the declared argument types of scripting methods. Each
    // throws bad_variant_cast with a message naming the value and the type.
    template <class T> T convert_cast() const;

    bool operator==(const variant& other) const;

private:
    using Value = std::variant<std::monostate, Null, bool, std::int64_t, double, std::string,
                               boost::shared_ptr<VariantList>, JSObjectPtr, JSAPIPtr>;
    Value value_;

    bool toBool() const;
    std::int64_t toInteger(std::int64_t low, std::int64_t high, const char* typeName) const;
    double toNumber() const;
    std::string toText() const;
    VariantList toList() const;
    JSObjectPtr toObject() const;
    JSAPIPtr toApi() const;
};

template <class T> T variant::convert_cast() const
{
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, variant>)
        return *this;
    else if constexpr (std::is_same_v<U, bool>)
        return toBool();
    else if constexpr (std::is_integral_v<U>)
        return static_cast<U>(toInteger(std::is_signed_v<U> ? std::int64_t(std::numeric_limits<U>::min()) : 0,
                                        std::int64_t(std::min<std::uint64_t>(std::numeric_limits<U>::max(),
                                                                             std::numeric_limits<std::int64_t>::max())),
                                        std::is_signed_v<U> ? "an integer" : "a non-negative integer"));
    else if constexpr (std::is_floating_point_v<U>)
        return static_cast<U>(toNumber());
    else if constexpr (std::is_same_v<U, std::string>)
        return toText();
    else if constexpr (std::is_same_v<U, VariantList>)
        return toList();
    else if constexpr (std::is_same_v<U, JSObjectPtr>)
        return toObject();
    else if constexpr (std::is_same_v<U, JSAPIPtr>)
        return toApi();
    else
        static_assert(sizeof(U) == 0, "no script-value conversion for this type");
}

}  // namespace FB
