#pragma once
#include <mutex>
#include <string>

#include "IAbstractBuffer.h"

// A data target for client tests: keeps (or only counts) every byte handed to
// it or received into it, or throws on demand; it may refuse receives.
class ByteTarget : public IAbstractBuffer {
public:
    explicit ByteTarget(bool keep = true) : keep_(keep) {}

    boost::posix_time::ptime AddDataBlock(const char* data, int length, timeval time) override;
    bool receive(const char* data, int length) override;
    boost::shared_ptr<Frame> popFrame() override { return {}; }
    int available() override { return 0; }
    void reset() override {}
    boost::shared_ptr<ZOR::SharedEvent<ICamera>> getEvent() override { return {}; }
    void setFilter(boost::shared_ptr<IFilter>) override {}
    boost::shared_ptr<IFilter> getFilter() override { return {}; }
    void resyncTime() override {}

    std::string bytes() const;
    std::size_t count() const;
    int calls() const;
    void setThrowing(bool throwing);
    // The next n receives answer false and store nothing.
    void refuseReceives(int n);
    int refusedReceives() const;

private:
    mutable std::mutex mutex_;
    bool keep_;
    bool throwing_ = false;
    std::string bytes_;
    std::size_t count_ = 0;
    int calls_ = 0;
    int toRefuse_ = 0;
    int refusedReceives_ = 0;
};
