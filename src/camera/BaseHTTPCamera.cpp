/*
 * Default camera-session behaviour. Seek, play, pause and setting the state do nothing, and the
 * state reads 0. Stop and ResetStopSignals act on the video and audio stop signals together.
 */
#include "BaseHTTPCamera.h"

#include "Codes.h"

BaseHTTPCamera::BaseHTTPCamera()
    : logger_(log4cplus::Logger::getInstance("BaseHTTPCamera")),
      stopSignal_(new ZOR::StopSignal()),
      audioStopSignal_(new ZOR::StopSignal())
{
}

BaseHTTPCamera::~BaseHTTPCamera() = default;

void BaseHTTPCamera::Seek(boost::posix_time::ptime) {}

void BaseHTTPCamera::Play() {}

void BaseHTTPCamera::Pause() {}

void BaseHTTPCamera::SetState(int) {}

int BaseHTTPCamera::GetState()
{
    return 0;
}

int BaseHTTPCamera::Stop()
{
    stopSignal_->Stop();
    audioStopSignal_->Stop();
    return -1;
}

int BaseHTTPCamera::GetFrames()
{
    // This is a fixed code that returns at once; it does not wait on either stop signal.
    return 10000;
}

void BaseHTTPCamera::ResetStopSignals()
{
    stopSignal_->Reset();
    audioStopSignal_->Reset();
}
