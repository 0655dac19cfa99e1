#pragma once
#include <optional>
#include <string>
#include <vector>

#include "FBForward.h"
#include "variant.h"

// One line of page script for the host: an optional "@N" (the element, from
// 0), a command or method name, then arguments separated by spaces. Arguments
// in double quotes are texts (\" \\ \n escapes); bare words are integers,
// numbers, true, false, null, undefined, function:NAME (a page function that
// prints its calls), or else texts. Empty lines and lines starting with "#"
// are nothing.
class ScriptLine {
public:
    struct Word {
        std::string text;
        bool quoted = false;
    };

    // Nothing for an empty line or a comment; throws std::invalid_argument
    // for an unterminated quote or a bad element number.
    static std::optional<ScriptLine> parse(const std::string& line);

    // The script value of a word.
    static FB::variant value(const Word& word, const FB::BrowserHostPtr& host);

    int element = 0;
    std::string command;
    std::vector<Word> words;
};
