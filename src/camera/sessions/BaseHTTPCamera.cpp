/*
 * Default session behaviour: commands do nothing, the state reads idle and nothing is fetched.
 * Stop only sets both stop signals, which are made once at construction and live as long as the
 * session.
 */
#include "BaseHTTPCamera.h"

BaseHTTPCamera::BaseHTTPCamera(const std::string& loggerName)
    : logger_(log4cplus::Logger::getInstance(loggerName)),
      stopSignal_(new ZOR::StopSignal()),
      secondStopSignal_(new ZOR::StopSignal())
{
}

BaseHTTPCamera::~BaseHTTPCamera() = default;

void BaseHTTPCamera::Seek(boost::posix_time::ptime)
{
}

void BaseHTTPCamera::Play()
{
}

void BaseHTTPCamera::Pause()
{
}

void BaseHTTPCamera::SetState(int)
{
}

int BaseHTTPCamera::GetState()
{
    return SESSION_IDLE;
}

int BaseHTTPCamera::Stop()
{
    stopSignal_->Stop();
    secondStopSignal_->Stop();
    return -1;
}

int BaseHTTPCamera::GetFrames()
{
    return RESULT_NOTHING;
}

BaseHTTPCamera::FetchYield BaseHTTPCamera::lastFetch()
{
    return FETCH_UNTOLD;
}

void BaseHTTPCamera::ResetStopSignals()
{
    stopSignal_->Reset();
    secondStopSignal_->Reset();
}
