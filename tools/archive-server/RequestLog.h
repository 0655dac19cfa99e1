#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "RequestQuery.h"

// Writes one line per received request: the request line exactly as it
// arrived, then for every query pair a TAB and key=value, percent-decoded.
// Backslash, TAB, CR, LF and other control bytes are written as \\, \t, \r,
// \n and \xHH so that a line stays one line ("=" in a key as \x3D). Headers (and with them any
// credentials) are never written.
class RequestLog {
public:
    // file: empty for none; toStdout: also write each line to standard output.
    RequestLog(const std::string& file, bool toStdout);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void write(std::string_view requestLine, const RequestQuery& query);

    static std::string line(std::string_view requestLine, const RequestQuery& query);
    static std::string escape(std::string_view text);

private:
    std::FILE* file_ = nullptr;
    bool toStdout_;
};
