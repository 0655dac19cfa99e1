/*
 * Splits a line of host script into words, separating on blanks and honouring double quotes, then
 * takes off an optional element number and the command. value turns each remaining word into a
 * script value, trying keywords, a printing page function, an integer and a number before falling
 * back to text.
 */
#include "ScriptLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "PagePrinter.h"

std::optional<ScriptLine> ScriptLine::parse(const std::string& line)
{
    std::vector<Word> words;
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // Runs of blanks collapse, so "a  b" gives two words.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        Word word;
        if (c == '"') {
            word.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                // A backslash takes the next character literally, except n, which gives a newline;
                // so \t gives t.
                if (d == '\\' && i < line.size()) {
                    char e = line[i++];
                    word.text += e == 'n' ? '\n' : e;
                } else {
                    word.text += d;
                }
            }
            if (!closed)
                throw std::invalid_argument("unterminated quote");
        } else {
            // A bare word runs to the next blank, so a quote inside it, as in a"b, is kept as a
            // character.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n')
                word.text += line[i++];
        }
        words.push_back(std::move(word));
    }
    // A quoted first word never counts as a comment or element number, and an unquoted word is
    // never empty, so text[0] always exists.
    if (words.empty() || (!words[0].quoted && words[0].text[0] == '#'))
        return std::nullopt;
    ScriptLine parsed;
    std::size_t first = 0;
    if (!words[0].quoted && words[0].text[0] == '@') {
        const std::string digits = words[0].text.substr(1);
        // At most four digits, so @0 to @9999 pass while @-1 or @12345 throw.
        if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
            throw std::invalid_argument("bad element number " + words[0].text);
        parsed.element = std::atoi(digits.c_str());
        first = 1;
    }
    // A line holding only @N has no command.
    if (first >= words.size())
        throw std::invalid_argument("no command");
    parsed.command = words[first].text;
    parsed.words.assign(words.begin() + first + 1, words.end());
    return parsed;
}

FB::variant ScriptLine::value(const Word& word, const FB::BrowserHostPtr& host)
{
    const std::string& text = word.text;
    if (word.quoted)
        return FB::variant(text);
    if (text == "true")
        return FB::variant(true);
    if (text == "false")
        return FB::variant(false);
    if (text == "null")
        return FB::variant::null();
    if (text == "undefined")
        return FB::variant();
    if (text.rfind("function:", 0) == 0)
        return FB::variant(FB::JSObjectPtr(
            boost::make_shared<PagePrinter>(host, PagePrinter::Function, text.substr(9), "")));
    // Words of only signs and digits try an integer; an overflowing 20-digit word sets errno and
    // falls through to the number parse.
    if (!text.empty() && text.find_first_not_of("+-0123456789") == std::string::npos) {
        errno = 0;
        char* end = nullptr;
        long long integer = std::strtoll(text.c_str(), &end, 10);
        if (errno == 0 && end == text.c_str() + text.size())
            return FB::variant(integer);
    }
    if (!text.empty() && text.find_first_not_of("+-.0123456789eE") == std::string::npos) {
        char* end = nullptr;
        double number = std::strtod(text.c_str(), &end);
        // A result that is not finite, such as 1e999, stays text.
        if (end == text.c_str() + text.size() && std::isfinite(number))
            return FB::variant(number);
    }
    return FB::variant(text);
}
