#pragma once
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "CCurlClient.h"
#include "StopSignal.h"

class BaseCameraDataHolder;

// Every request the system sends to the archive server: the request texts, how
// they travel, and what is read from the answers. Values put into a request
// are percent-encoded (see ZOR::UrlText::encode), so a value made only of
// letters, digits and "-._~:" is sent exactly as it stands.
class ArchiveRequest {
public:
    // Time-outs in seconds: connect, and the whole request for opens,
    // commands and stops. Frame and clip streams have only the connect limit.
    static constexpr int kConnectTimeout = 30;
    static constexpr int kLiveStopConnectTimeout = 4;
    static constexpr int kOpenTimeout = 30;
    static constexpr int kCommandTimeout = 10;
    static constexpr int kStopTimeout = 4;
    // Longest session id accepted from an open answer.
    static constexpr std::size_t kMaxSessionId = 256;

    // ISO 8601 extended: "2012-03-04T05:06:07", with "." and six digits only
    // when the time has a fraction of a second.
    static std::string timeText(const boost::posix_time::ptime& time);

    // Request paths (without the leading "/").
    static std::string openArchive(const BaseCameraDataHolder& holder, const boost::posix_time::ptime& start,
                                   const boost::posix_time::ptime& end);
    static std::string openLive(const BaseCameraDataHolder& holder);
    static std::string picture(const BaseCameraDataHolder& holder, const boost::posix_time::ptime& start);
    static std::string clip(const BaseCameraDataHolder& holder);
    // The registered prefix of a command followed by the session id; throws
    // std::out_of_range for a command the make did not register.
    static std::string command(const BaseCameraDataHolder& holder, const std::string& name, const std::string& id);
    static std::string seek(const BaseCameraDataHolder& holder, const std::string& id,
                            const boost::posix_time::ptime& next);

    // The session id in an open answer: the body trimmed of surrounding white
    // space. False for an empty id, one longer than kMaxSessionId bytes, or one
    // holding control characters; then *refusal (when given) says which, in
    // words that never quote the answer.
    static bool sessionId(const char* body, std::size_t length, std::string& id, const char** refusal = nullptr);

    // What an open request came to. ok is false whenever no usable session id
    // arrived; code is libcurl's result, or -1 when nothing was sent; status
    // the HTTP status of the answer (0 without one); refusal why an answer
    // that came gave no usable id.
    struct Opened {
        bool ok = false;
        std::string id;
        int code = -1;
        long status = 0;
        const char* refusal = nullptr;
    };

    // A client for the holder's server (url and admin port, credentials),
    // prepared for a GET of path.
    static ZOR::CurlClientPtr client(const BaseCameraDataHolder& holder, const std::string& logName, bool https,
                                     const std::string& certificates, const std::string& path, int connectTimeout,
                                     int totalTimeout);
    // Sends the holder's set-up request on the calling thread and reads the
    // session id. An empty set-up request sends nothing and fails.
    static Opened open(const BaseCameraDataHolder& holder, const std::string& logName, bool https,
                       const std::string& certificates, const ZOR::StopSignalPtr& signal);
    // Sends a command request on the calling thread; answers libcurl's code.
    static int send(const BaseCameraDataHolder& holder, const std::string& logName, bool https,
                    const std::string& certificates, const std::string& path, int connectTimeout, int totalTimeout,
                    const ZOR::StopSignalPtr& signal);
};
