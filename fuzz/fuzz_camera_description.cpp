// A page's camera description: any text either gives a configured holder with
// a host name or IP address and ports in range, or fails with an exception.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include "CameraDescription.h"
#include "UrlText.h"

// The description's warnings about rejected values go nowhere: a fuzz run
// reads no log, and without an appender log4cplus complains on every run.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    const boost::posix_time::ptime start(boost::gregorian::date(2012, 3, 4));
    for (bool clip : {false, true}) {
        try {
            CameraDescription d = CameraDescription::parse(text, clip, start, start + boost::posix_time::minutes(1));
            if (!d.holder || !ZOR::UrlText::validHost(d.holder->url) || !ZOR::UrlText::validPort(d.holder->adminPort))
                std::abort();
            if (clip && d.cameraType != 1)
                std::abort();
        } catch (const std::exception&) {
        }
    }
    return 0;
}
