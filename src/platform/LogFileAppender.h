#pragma once
#include <cstdint>
#include <string>

#include <log4cplus/appender.h>

namespace FB {

// The framework log's file: truncated when opened, every record written with
// one write (nothing is held back). Missing folders are made owner-only (an
// existing folder keeps its permissions); neither the file's folder nor the
// file may be a symbolic link, and both must belong to the user. The file is
// made owner-only.
//
// The log is bounded: a record that would take the file past its most bytes
// first moves it to "NAME.1" (and "NAME.1" to "NAME.2", and so on; the oldest
// of the backups goes) and starts the file afresh, with the same checks.
//
// Threads: log4cplus calls append under the appender's own lock.
class LogFileAppender : public log4cplus::Appender {
public:
    // Defaults: the file and its backups hold at most 4 x 4 MiB.
    static constexpr std::uint64_t kMostBytes = 4 * 1024 * 1024;
    static constexpr int kBackups = 3;

    explicit LogFileAppender(const std::string& path, std::uint64_t mostBytes = kMostBytes, int backups = kBackups);
    ~LogFileAppender() override;

    bool isOpen() const { return fd_ >= 0; }
    const std::string& openError() const { return error_; }
    void close() override;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
    // The folder opened for the file's name; -1 with error_ set on failure.
    int openFolder();
    // Opens the file empty; false with error_ set on failure.
    bool openFile();
    // Moves the file to the first backup, each backup one further, and opens
    // it afresh.
    void roll();

    std::string folder_;
    std::string name_;
    std::uint64_t mostBytes_;
    int backups_;
    std::uint64_t size_ = 0;
    int fd_ = -1;
    std::string error_;
};

}  // namespace FB
