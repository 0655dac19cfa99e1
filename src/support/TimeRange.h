/*
 * Holds a start and an end time behind one mutable mutex, so the const getters can lock too, and
 * copies take each field under that lock.
 */
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/mutex.hpp>

// A start and an end time under one lock.
class TimeRange {
public:
    TimeRange();
    TimeRange(const TimeRange& other);
    TimeRange& operator=(const TimeRange& other);

    void SetStart(const boost::posix_time::ptime& start);
    void SetEnd(const boost::posix_time::ptime& end);
    boost::posix_time::ptime GetStart() const;
    boost::posix_time::ptime GetEnd() const;

private:
    boost::posix_time::ptime start_;
    boost::posix_time::ptime end_;
    mutable boost::mutex lock_;
};
