#pragma once
#include <boost/thread/recursive_mutex.hpp>

// A lock the owning thread may enter again.
class CriticalSection {
public:
    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }

private:
    boost::recursive_mutex mutex_;
};
