#pragma once
#include <cstddef>
#include <string>

// What a time text must look like before Boost's date-time parser sees it.
// The parser's number conversion does arithmetic on a character before it
// checks that it is a digit, so any other byte (a control character, a byte
// above 127) inside a number overflows a signed integer.
class IsoTimeText {
public:
    // "2012-03-04T05:06:07.123456" is 26 characters; room for a few more digits.
    static constexpr std::size_t kMaxLength = 32;

    // True for a non-empty text of at most kMaxLength characters made only of
    // digits and the separators of ISO 8601 extended time ("-", ":", ".", "T").
    // Says nothing about whether the parser accepts it as a time.
    static bool plausible(const std::string& text);
};
