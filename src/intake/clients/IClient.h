#pragma once
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "Codes.h"
#include "IAbstractBuffer.h"
#include "StopSignal.h"

class TimeRange;

namespace ZOR {

// A stream client: one peer, one request or stream pull, an outcome as a
// ResultCode status.
class IClient {
public:
    IClient();
    virtual ~IClient();
    IClient(const IClient&) = delete;
    IClient& operator=(const IClient&) = delete;

    // 10010 when the signal asks for a stop, else 10000.
    virtual void updateStatus(const StopSignalPtr& signal);
    virtual void setStatus(int status);
    virtual int getStatus();
    virtual void stop();
    virtual void setHost(const std::string& host, int port) = 0;
    virtual void setCredentials(const std::string& user, const std::string& password) = 0;
    virtual void prepare(const std::string& method, const std::string& path, int timeout) = 0;
    virtual int start(StopSignalPtr signal, BufferPtr target, bool synchronous) = 0;
    // RTSP sessions; the HTTP client answers -9998.
    virtual int run(StopSignalPtr signal, BufferPtr video, TimeRange* range, bool audio) = 0;
    virtual int runWithCallback(StopSignalPtr signal, BufferPtr video, TimeRange* range, BufferPtr audio) = 0;
    virtual int runVariant(StopSignalPtr signal, BufferPtr video, TimeRange* range, bool audio) = 0;
    virtual BufferPtr getDataCallback() = 0;
    virtual bool getFlag();

protected:
    StopSignalPtr stopSignal_;

private:
    int status_;
    boost::mutex statusMutex_;
    bool flag_;
};

typedef boost::shared_ptr<IClient> ClientPtr;

}  // namespace ZOR
