/*
 * Base client behaviour: a mutex-guarded status that one thread can set while another reads it, a
 * stop that does nothing, and the flag getter.
 */
#include "IClient.h"

namespace ZOR {

IClient::IClient() : status_(RESULT_NOTHING), flag_(false) {}

IClient::~IClient() = default;

void IClient::updateStatus(const StopSignalPtr& signal)
{
    // An empty signal counts as no stop request, so it gives RESULT_NOTHING.
    setStatus(signal && signal->getState() == STOP_REQUESTED ? RESULT_STOPPED : RESULT_NOTHING);
}

void IClient::setStatus(int status)
{
    boost::mutex::scoped_lock lock(statusMutex_);
    status_ = status;
}

int IClient::getStatus()
{
    boost::mutex::scoped_lock lock(statusMutex_);
    return status_;
}

void IClient::stop() {}

bool IClient::getFlag()
{
    return flag_;
}

}  // namespace ZOR
