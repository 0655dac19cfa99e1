#pragma once
#include <string>

#include <log4cplus/appender.h>

namespace FB {

// The framework log's file: truncated when opened, every record written with
// one write (nothing is held back). Missing folders are made owner-only (an
// existing folder keeps its permissions); neither the file's folder nor the
// file may be a symbolic link, and both must belong to the user. The file is
// made owner-only.
class LogFileAppender : public log4cplus::Appender {
public:
    explicit LogFileAppender(const std::string& path);
    ~LogFileAppender() override;

    bool isOpen() const { return fd_ >= 0; }
    const std::string& openError() const { return error_; }
    void close() override;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace FB
