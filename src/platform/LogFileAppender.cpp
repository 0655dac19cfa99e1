/*
 * Writes log records straight to a file descriptor. The file is opened relative to a folder
 * descriptor, with no-follow flags and ownership checks on both. append counts the bytes. When the
 * next record would pass the limit, roll closes the file, shifts the backups by rename and reopens
 * through the same checks. After any failure fd_ stays -1 and append writes nothing.
 */
#include "LogFileAppender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace FB {

namespace {

// Makes every missing folder of the path, owner-only.
void makeFolders(const std::string& folder)
{
    // Starting at 1 keeps a leading slash from giving an empty first part: "/a/b" makes "/a" then
    // "/a/b". Errors such as an existing folder are ignored.
    for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        std::string part = folder.substr(0, slash);
        if (!part.empty())
            ::mkdir(part.c_str(), 0700);
        if (slash == std::string::npos)
            break;
    }
}

std::string errorText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

}  // namespace

LogFileAppender::LogFileAppender(const std::string& path, std::uint64_t mostBytes, int backups)
    : mostBytes_(mostBytes), backups_(backups < 0 ? 0 : backups)
{
    std::size_t slash = path.find_last_of('/');
    // "log.txt" gives folder "." and name "log.txt"; "/log.txt" gives "/"; "/var/x/log.txt" gives
    // "/var/x".
    folder_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in a slash leaves an empty name, refused before any folder is made.
    if (name_.empty() || name_ == "." || name_ == "..") {
        error_ = "not a file name";
        return;
    }
    makeFolders(folder_);
    openFile();
}

int LogFileAppender::openFolder()
{
    int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        error_ = errorText("folder");
        return -1;
    }
    struct stat info {};
    if (::fstat(dir, &info) != 0 || info.st_uid != ::geteuid()) {
        error_ = "the folder does not belong to the user";
        ::close(dir);
        return -1;
    }
    return dir;
}

bool LogFileAppender::openFile()
{
    const int dir = openFolder();
    if (dir < 0)
        return false;
    // Non-blocking so that a FIFO planted in its place cannot hold the open up.
    int fd = ::openat(dir, name_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    ::close(dir);
    if (fd < 0) {
        error_ = errorText("file");
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        error_ = "not a regular file of the user";
        ::close(fd);
        return false;
    }
    // Group and other bits are removed from an existing file.
    if ((info.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    if (::ftruncate(fd, 0) != 0) {
        error_ = errorText("truncate");
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    size_ = 0;
    return true;
}

void LogFileAppender::roll()
{
    ::close(fd_);
    fd_ = -1;
    const int dir = openFolder();
    if (dir < 0)
        return;
    // Renaming moves a planted link itself, never what it points to.
    for (int n = backups_; n >= 1; --n) {
        const std::string to = name_ + "." + std::to_string(n);
        const std::string from = n == 1 ? name_ : name_ + "." + std::to_string(n - 1);
        ::renameat(dir, from.c_str(), dir, to.c_str());
    }
    ::close(dir);
    // Without backups the file starts over in place.
    openFile();
}

LogFileAppender::~LogFileAppender()
{
    destructorImpl();
}

void LogFileAppender::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    closed = true;
}

void LogFileAppender::append(const log4cplus::spi::InternalLoggingEvent& event)
{
    if (fd_ < 0)
        return;
    const log4cplus::tstring& text = formatEvent(event);
    // size_ > 0 lets a record larger than the limit still be written into an empty file.
    if (size_ > 0 && size_ + text.size() > mostBytes_) {
        roll();
        if (fd_ < 0)
            return;
    }
    // Counted before writing, so a failed write still counts toward the limit.
    size_ += text.size();
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(fd_, data, left);
        // Any error other than EINTR drops the rest of the record.
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace FB
