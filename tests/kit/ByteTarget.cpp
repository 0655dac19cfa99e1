/*
 * Records what a client delivers. Every entry point takes the one mutex, so a test may read bytes,
 * count and calls from another thread while the client writes. receive can refuse a set number of
 * blocks before they reach AddDataBlock.
 */
#include "ByteTarget.h"

#include <stdexcept>

boost::posix_time::ptime ByteTarget::AddDataBlock(const char* data, int length, timeval)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Throws before anything is counted, so a failing block leaves bytes, count and calls
    // unchanged.
    if (throwing_)
        throw std::runtime_error("target failed");
    if (keep_)
        bytes_.append(data, static_cast<std::size_t>(length));
    count_ += static_cast<std::size_t>(length);
    ++calls_;
    return epoch();
}

bool ByteTarget::receive(const char* data, int length)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (toRefuse_ > 0) {
            --toRefuse_;
            ++refusedReceives_;
            return false;
        }
    }
    // The lock above is released first because AddDataBlock takes the same non-recursive mutex
    // again.
    AddDataBlock(data, length, timeval{});
    return true;
}

void ByteTarget::refuseReceives(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    toRefuse_ = n;
}

int ByteTarget::refusedReceives() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refusedReceives_;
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
