#include "ByteTarget.h"

#include <stdexcept>

boost::posix_time::ptime ByteTarget::AddDataBlock(const char* data, int length, timeval)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (throwing_)
        throw std::runtime_error("target failed");
    if (keep_)
        bytes_.append(data, static_cast<std::size_t>(length));
    count_ += static_cast<std::size_t>(length);
    ++calls_;
    return epoch();
}

std::string ByteTarget::bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

std::size_t ByteTarget::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

int ByteTarget::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void ByteTarget::setThrowing(bool throwing)
{
    std::lock_guard<std::mutex> lock(mutex_);
    throwing_ = throwing;
}
