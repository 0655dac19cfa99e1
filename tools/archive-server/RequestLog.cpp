/*
 * Formats each request as a single escaped line and appends it to an optional file, to standard
 * output, or to both. line() builds the text from escape() and the query pairs. write() adds the
 * newline and flushes every sink after each line, so the line reaches the file or stream as soon
 * as it is written.
 */
#include "RequestLog.h"

#include <stdexcept>

RequestLog::RequestLog(const std::string& file, bool toStdout) : toStdout_(toStdout)
{
    if (!file.empty()) {
        // Append mode keeps earlier lines. A file that cannot be opened makes the constructor
        // throw.
        file_ = std::fopen(file.c_str(), "a");
        if (!file_)
            throw std::runtime_error("cannot open the request log " + file);
    }
}

RequestLog::~RequestLog()
{
    if (file_)
        std::fclose(file_);
}

std::string RequestLog::escape(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Example: a TAB becomes \t, byte 0x01 becomes \x01 and DEL becomes \x7F. Bytes from 0x80 up
    // pass through unchanged.
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else
            out += c;
    }
    return out;
}

std::string RequestLog::line(std::string_view requestLine, const RequestQuery& query)
{
    std::string out = escape(requestLine);
    for (const auto& [key, value] : query.pairs())
    {
        std::string k = escape(key);
        // Runs after escaping, so the first '=' in each field always separates key from value.
        // Values keep their '=' characters.
        for (std::size_t at = k.find('='); at != std::string::npos; at = k.find('=', at))
            k.replace(at, 1, "\\x3D");
        out += "\t" + k + "=" + escape(value);
    }
    return out;
}

void RequestLog::write(std::string_view requestLine, const RequestQuery& query)
{
    const std::string text = line(requestLine, query) + "\n";
    if (file_) {
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fflush(file_);
    }
    if (toStdout_) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}
