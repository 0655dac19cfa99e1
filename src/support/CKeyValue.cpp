/*
 * Parses text into a map of lower-cased keys and string values, and reads them back with
 * fallbacks, integer conversion or URL decoding. The text is split on "&" and line breaks. A piece
 * starting with POST or GET is taken as a request line; any other is split on "=" or ":" and its
 * first two parts are stored. set and every getter lower-case the key, so lookups ignore case and
 * a later duplicate key overwrites an earlier one. toJson writes the pairs in the map's key order
 * as one flat object of strings.
 */
#include "CKeyValue.h"

#include <cctype>
#include <stdexcept>
#include <vector>

#include <boost/lexical_cast.hpp>

namespace {

// An HTTP request line: method, path and version.
constexpr std::size_t kRequestLineWords = 3;

// Splits at any of the separator characters; a run of them counts as one, so
// an empty piece comes only from a separator at either end.
std::vector<std::string> split(const std::string& text, const char* separators)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of(separators, start);
        // Example: split("a&&b&", "&") pushes "a", skips the run to "b" and pushes it, then finds
        // nothing after the last "&" and adds an empty piece, giving {"a", "b", ""}.
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return pieces;
        start = text.find_first_not_of(separators, end);
        if (start == std::string::npos) {
            pieces.emplace_back();
            return pieces;
        }
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// JSON text holds the characters below space only as escapes.
constexpr unsigned char kFirstPlainJson = 0x20;

std::string jsonEscape(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < kFirstPlainJson) {
            static const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

CKeyValue::CKeyValue(const std::string& text)
{
    if (!text.empty()) {
        pairs_.clear();
        parse(text);
    }
}

std::string CKeyValue::lower(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void CKeyValue::parse(const std::string& text)
{
    for (const std::string& piece : split(text, "&\n\r")) {
        if (piece.empty())
            continue;
        // Any piece starting with these letters goes here; one that does not split into exactly
        // three space-separated words stores nothing.
        if (piece.compare(0, 4, "POST") == 0 || piece.compare(0, 3, "GET") == 0) {
            std::vector<std::string> words = split(piece, " ");
            if (words.size() == kRequestLineWords) {
                set("http_method", words[0]);
                set("http_path", words[1]);
                set("http_version", words[2]);
            }
            continue;
        }
        // Example: "k=v:w" splits into "k", "v", "w" and stores k as "v"; "k=" splits into "k", ""
        // and stores an empty value.
        std::vector<std::string> parts = split(piece, "=:");
        if (parts.size() >= 2)
            set(parts[0], parts[1]);
    }
}

void CKeyValue::set(const std::string& key, const std::string& value)
{
    pairs_[lower(key)] = value;
}

std::string CKeyValue::get(const std::string& key) const
{
    auto it = pairs_.find(lower(key));
    // The exception carries the key as the caller gave it, not lower-cased.
    if (it == pairs_.end())
        throw std::runtime_error(key);
    return it->second;
}

std::string CKeyValue::get(const std::string& key, const std::string& fallback) const
{
    auto it = pairs_.find(lower(key));
    return it == pairs_.end() ? fallback : it->second;
}

int CKeyValue::getInt(const std::string& key, int fallback) const
{
    auto it = pairs_.find(lower(key));
    if (it == pairs_.end())
        return fallback;
    // Leading whitespace is skipped because lexical_cast rejects it. An all-blank value becomes
    // the empty string, which lexical_cast also rejects, so that case throws rather than returning
    // the fallback.
    std::size_t first = it->second.find_first_not_of(" \t\r\n\f\v");
    return boost::lexical_cast<int>(first == std::string::npos ? std::string() : it->second.substr(first));
}

std::string CKeyValue::urlDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs both hex digits before the end; a short or non-hex "%" is copied as is.
        // Example: "a%2Bb+c" gives "a+b c", because only a literal "+" becomes a space.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]);
            int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += c == '+' ? ' ' : c;
    }
    return out;
}

std::string CKeyValue::getDecoded(const std::string& key, const std::string& fallback) const
{
    auto it = pairs_.find(lower(key));
    return it == pairs_.end() ? fallback : urlDecode(it->second);
}

std::string CKeyValue::toJson() const
{
    std::string out = "{";
    bool first = true;
    // Map iteration runs in sorted order of the lower-cased keys.
    for (const auto& [key, value] : pairs_) {
        if (!first)
            out += ",";
        first = false;
        out += "\"" + jsonEscape(key) + "\":\"" + jsonEscape(value) + "\"";
    }
    return out + "}";
}
