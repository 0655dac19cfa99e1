/*
 * Writes whole lines to standard output and renders script values as page script would write them,
 * with lists formatted recursively.
 */
#include "PageOutput.h"

#include <cstdio>

void PageOutput::line(const std::string& text)
{
    // The plug-in's threads print to the same output: the line goes out whole.
    flockfile(stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    funlockfile(stdout);
}

std::string PageOutput::format(const FB::variant& value)
{
    using Kind = FB::variant::Kind;
    switch (value.kind()) {
    case Kind::Empty: return "undefined";
    case Kind::Null: return "null";
    case Kind::Boolean:
    case Kind::Integer:
    // Booleans and numbers use the variant's own text conversion.
    case Kind::Number: return value.convert_cast<std::string>();
    case Kind::Text: {
        std::string out = "\"";
        for (unsigned char c : value.convert_cast<std::string>()) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }
    // Lists are formatted value by value, so nested lists give nested brackets.
    case Kind::List: return "[" + format(value.convert_cast<FB::VariantList>()) + "]";
    case Kind::Object: return "[object]";
    case Kind::Api: return "[scripting object]";
    }
    // Reached only for a kind the switch does not name.
    return "?";
}

std::string PageOutput::format(const FB::VariantList& values)
{
    std::string out;
    for (const FB::variant& value : values) {
        // The separator test relies on no single value formatting to empty text; an empty list
        // gives "".
        if (!out.empty())
            out += ", ";
        out += format(value);
    }
    return out;
}
