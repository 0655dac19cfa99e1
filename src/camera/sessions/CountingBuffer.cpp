/*
 * Passes every buffer operation on to the wrapped buffer and adds to an atomic byte count only on
 * the data paths. AddData and AddDataBlock count what is offered before passing it on, and receive
 * counts only what the inner buffer stored.
 */
#include "CountingBuffer.h"

CountingBuffer::CountingBuffer(BufferPtr inner) : inner_(std::move(inner)) {}

void CountingBuffer::count(int length)
{
    // Zero and negative lengths are ignored, so the count never falls.
    if (length > 0)
        offered_ += length;
}

int CountingBuffer::AddData(boost::posix_time::ptime* lastTime, const char* data, int length, timeval time)
{
    count(length);
    return inner_->AddData(lastTime, data, length, time);
}

boost::posix_time::ptime CountingBuffer::AddDataBlock(const char* data, int length, timeval time)
{
    count(length);
    return inner_->AddDataBlock(data, length, time);
}

bool CountingBuffer::receive(const char* data, int length)
{
    // The inner buffer is asked first, so a refused receive leaves the count unchanged: a refused
    // receive of 4096 bytes adds nothing.
    const bool stored = inner_->receive(data, length);
    if (stored)
        count(length);
    return stored;
}

void CountingBuffer::setReceiveRoom(int bytes)
{
    inner_->setReceiveRoom(bytes);
}

char* CountingBuffer::getBlock()
{
    return inner_->getBlock();
}

FramePtr CountingBuffer::popFrame()
{
    return inner_->popFrame();
}

int CountingBuffer::available()
{
    return inner_->available();
}

void CountingBuffer::reset()
{
    inner_->reset();
}

boost::shared_ptr<ZOR::SharedEvent<ICamera>> CountingBuffer::getEvent()
{
    return inner_->getEvent();
}

void CountingBuffer::setFilter(FilterPtr filter)
{
    inner_->setFilter(std::move(filter));
}

FilterPtr CountingBuffer::getFilter()
{
    return inner_->getFilter();
}

void CountingBuffer::setEnd()
{
    inner_->setEnd();
}

bool CountingBuffer::isEnd()
{
    return inner_->isEnd();
}

void CountingBuffer::resyncTime()
{
    inner_->resyncTime();
}

int CountingBuffer::frameCount()
{
    return inner_->frameCount();
}
