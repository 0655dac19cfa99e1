/*
 * Converts script values, held in a std::variant, to the C++ types of scripting-method arguments,
 * and describes them for error messages. Each to* method accepts a fixed set of kinds. Texts are
 * trimmed of spaces, tabs and line ends, then parsed strictly. Any other value throws
 * bad_variant_cast with a message built from describe, which falls back on typeName for kinds that
 * have no short value text.
 */
#include "variant.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <charconv>


namespace FB {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Both ends move inward, so an all-blank text yields an empty string.
std::string trimmed(const std::string& text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && isSpace(text[first]))
        ++first;
    while (last > first && isSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::string numberText(double value)
{
    // Shortest text that reads back as the same number, written the way page
    // script writes numbers: plain digits unless very large or very small.
    char buffer[400];
    double magnitude = std::fabs(value);
    bool plain = magnitude == 0.0 || (magnitude >= 1e-7 && magnitude < 1e21);
    // For example, 0.1 gives "0.1", while 1e21, which is outside the plain range, gives "1e+21".
    auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                        : std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

variant::variant(VariantList value) : value_(boost::shared_ptr<VariantList>(new VariantList(std::move(value)))) {}

variant::variant(JSObjectPtr value)
{
    // A null pointer is stored as Null, so kind() reports Null and toObject returns an empty
    // pointer; the value is never an Object that holds nothing.
    if (value)
        value_ = std::move(value);
    else
        value_ = Null{};
}

variant::variant(JSAPIPtr value)
{
    if (value)
        value_ = std::move(value);
    else
        value_ = Null{};
}

variant::Kind variant::kind() const
{
    // Relies on Kind listing its members in the same order as the alternatives of Value, with
    // monostate first as Empty.
    return static_cast<Kind>(value_.index());
}

std::string variant::typeName() const
{
    switch (kind()) {
    case Kind::Empty: return "undefined";
    case Kind::Null: return "null";
    case Kind::Boolean: return "a boolean";
    case Kind::Integer: return "an integer";
    case Kind::Number: return "a number";
    case Kind::Text: return "a text";
    case Kind::List: return "a list";
    case Kind::Object: return "an object";
    case Kind::Api: return "a scripting object";
    }
    return "a value";
}

std::string variant::describe() const
{
    switch (kind()) {
    case Kind::Boolean: return std::get<bool>(value_) ? "true" : "false";
    case Kind::Integer: return std::to_string(std::get<std::int64_t>(value_));
    case Kind::Number: return numberText(std::get<double>(value_));
    case Kind::Text: {
        const std::string& text = std::get<std::string>(value_);
        constexpr std::size_t cap = 40;
        // A 50-character text, for example, shows its first 40 characters followed by "...",
        // inside quotes.
        return "\"" + (text.size() > cap ? text.substr(0, cap) + "..." : text) + "\"";
    }
    default: return typeName();
    }
}

bool variant::operator==(const variant& other) const
{
    if (kind() != other.kind())
        return false;
    // The list is held by a shared_ptr, whose == compares addresses, so the pointed-to lists are
    // compared instead.
    if (kind() == Kind::List)
        return *std::get<boost::shared_ptr<VariantList>>(value_) ==
               *std::get<boost::shared_ptr<VariantList>>(other.value_);
    return value_ == other.value_;
}

bool variant::toBool() const
{
    switch (kind()) {
    case Kind::Boolean: return std::get<bool>(value_);
    case Kind::Integer: return std::get<std::int64_t>(value_) != 0;
    case Kind::Number: {
        double value = std::get<double>(value_);
        // NaN counts as false, just as zero does.
        return value != 0.0 && !std::isnan(value);
    }
    case Kind::Text: {
        std::string text = trimmed(std::get<std::string>(value_));
        // Only these four words pass, matched case-sensitively after trimming; "yes" or "TRUE"
        // throws.
        if (text == "true" || text == "1")
            return true;
        if (text == "false" || text == "0")
            return false;
        break;
    }
    default: break;
    }
    throw bad_variant_cast("cannot convert " + describe() + " to a boolean");
}

std::int64_t variant::toInteger(std::int64_t low, std::int64_t high, const char* wanted) const
{
    auto outOfRange = [&]() {
        return bad_variant_cast(describe() + " is out of range for " + wanted + " (" + std::to_string(low) + " to " +
                                std::to_string(high) + ")");
    };
    switch (kind()) {
    // Booleans become 1 or 0 without a range check.
    case Kind::Boolean: return std::get<bool>(value_) ? 1 : 0;
    case Kind::Integer: {
        std::int64_t value = std::get<std::int64_t>(value_);
        if (value < low || value > high)
            throw outOfRange();
        return value;
    }
    case Kind::Number: {
        double value = std::get<double>(value_);
        if (!std::isfinite(value))
            throw bad_variant_cast("cannot convert " + describe() + " to " + wanted);
        // Fractions are cut toward zero. For an 8-bit signed target, 127.9 gives 127 and -128.5
        // gives -128, while 128.0 fails.
        double whole = std::trunc(value);
        // Compare as doubles: 2^63 itself is not a valid int64.
        if (whole < static_cast<double>(low) || whole >= static_cast<double>(high) + 1.0)
            throw outOfRange();
        return static_cast<std::int64_t>(whole);
    }
    case Kind::Text: {
        std::string text = trimmed(std::get<std::string>(value_));
        std::size_t i = 0;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        // Only an optional sign followed by at least one ASCII digit passes; "+", "", "1.5" and
        // "1e3" all throw here, before strtoll runs.
        bool digits = i < text.size();
        for (std::size_t j = i; j < text.size(); ++j)
            digits = digits && text[j] >= '0' && text[j] <= '9';
        if (!digits)
            throw bad_variant_cast("cannot convert " + describe() + " to " + wanted);
        errno = 0;
        char* end = nullptr;
        long long value = std::strtoll(text.c_str(), &end, 10);
        // strtoll sets ERANGE beyond the long long range, so "99999999999999999999" is reported as
        // out of range rather than as a wrapped value.
        if (errno == ERANGE || value < low || value > high)
            throw outOfRange();
        return value;
    }
    default: break;
    }
    throw bad_variant_cast("cannot convert " + describe() + " to " + wanted);
}

double variant::toNumber() const
{
    switch (kind()) {
    case Kind::Boolean: return std::get<bool>(value_) ? 1.0 : 0.0;
    case Kind::Integer: return static_cast<double>(std::get<std::int64_t>(value_));
    case Kind::Number: return std::get<double>(value_);
    case Kind::Text: {
        std::string text = trimmed(std::get<std::string>(value_));
        // The character check rejects words such as "Infinity" or "0x10" early. The end check then
        // rejects texts like "1-2" that strtod reads only in part, and isfinite rejects "1e999".
        if (!text.empty() && text.find_first_not_of("+-.0123456789eE") == std::string::npos) {
            char* end = nullptr;
            double value = std::strtod(text.c_str(), &end);
            if (end == text.c_str() + text.size() && std::isfinite(value))
                return value;
        }
        break;
    }
    default: break;
    }
    throw bad_variant_cast("cannot convert " + describe() + " to a number");
}

std::string variant::toText() const
{
    switch (kind()) {
    case Kind::Boolean:
    case Kind::Integer:
    // Numbers become text as describe writes them, so 1e21 becomes "1e+21"; null, undefined, lists
    // and objects throw.
    case Kind::Number: return describe();
    case Kind::Text: return std::get<std::string>(value_);
    default: break;
    }
    throw bad_variant_cast("cannot convert " + describe() + " to a text");
}

VariantList variant::toList() const
{
    if (kind() == Kind::List)
        return *std::get<boost::shared_ptr<VariantList>>(value_);
    throw bad_variant_cast("cannot convert " + describe() + " to a list");
}

JSObjectPtr variant::toObject() const
{
    if (kind() == Kind::Object)
        return std::get<JSObjectPtr>(value_);
    // Null and undefined both give an empty pointer, so either is accepted where an object is
    // expected.
    if (kind() == Kind::Null || kind() == Kind::Empty)
        return JSObjectPtr();
    throw bad_variant_cast("cannot convert " + describe() + " to an object");
}

JSAPIPtr variant::toApi() const
{
    if (kind() == Kind::Api)
        return std::get<JSAPIPtr>(value_);
    if (kind() == Kind::Null || kind() == Kind::Empty)
        return JSAPIPtr();
    throw bad_variant_cast("cannot convert " + describe() + " to a scripting object");
}

}  // namespace FB
