#pragma once
#include <map>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>
#include <log4cplus/logger.h>

#include "IFilter.h"
#include "Resolution.h"
#include "TimeRange.h"

class IAbstractCamera;

// Everything known about one camera or archive session: what the page said and
// what the camera make adds when it configures the holder. Also the factory of
// the camera make for the CameraType.
class BaseCameraDataHolder : public boost::enable_shared_from_this<BaseCameraDataHolder> {
public:
    // Throws std::invalid_argument when the address is not a host name or IP
    // literal, or a port lies outside 1 to 65535. encoder, flag and deviceId
    // have no effect.
    BaseCameraDataHolder(const std::string& compname, const std::string& camsite, const std::string& camname,
                         int cameraType, const std::string& url, int adminPort, int videoPort, int audioPort,
                         int restreamPort, const std::string& username, const std::string& password,
                         const std::string& codecName, const boost::posix_time::ptime& start,
                         const boost::posix_time::ptime& end, int channel, int fps, int gopSize,
                         const std::string& resolutionText, int audioEnabled, int encoder, const std::string& appName,
                         const std::string& streamName, char flag, const std::string& deviceId);
    BaseCameraDataHolder(const BaseCameraDataHolder&) = delete;
    BaseCameraDataHolder& operator=(const BaseCameraDataHolder&) = delete;

    // Builds and configures the camera make of the CameraType. The ids 999,
    // 90000, 100000 and 101000 build nothing. Throws "Unknown camera" or
    // "Unknown Push Camera" for an id without a make.
    virtual void CreateCamera();
    virtual ~BaseCameraDataHolder();
    virtual void SetIdentity(const std::string& compname, const std::string& camsite, const std::string& camname);
    virtual void SetConnection(const std::string& url, int adminPort, int videoPort, int audioPort, int restreamPort);
    virtual void SetCredentials(const std::string& username, const std::string& password);
    virtual void SetCodec(const std::string& codecName);
    virtual void SetTimeRange(const boost::posix_time::ptime& start, const boost::posix_time::ptime& end);
    virtual void SetProtocolTransport(const std::string& protocol, const std::string& transport);
    virtual void SetAudioEnabled(int audioEnabled);
    virtual void CreateArchiveCamera();
    virtual void CreateCameraModel();
    virtual void CreatePushCamera();
    virtual void CreateEncoderCamera();
    virtual void CreateStreamServerCamera();
    // A name already present keeps its first prefix.
    virtual void AddCommand(std::string name, std::string prefix);
    // Throws std::out_of_range for a name no make registered.
    virtual std::string GetCommand(const std::string& name) const;
    // kNoMake when the holder has no make, else 0.
    virtual int ConfigureCamera();
    static constexpr int kNoMake = -1;

    // The requested picture geometry until the plug-in sets the page's.
    static constexpr int kDefaultWidth = 720;
    static constexpr int kDefaultHeight = 480;

    // Session UUID as 36 lower-case characters.
    std::string uuidText() const;

    std::string resolutionText;
    int filterOption = 0;
    boost::uuids::uuid sessionUuid{};
    std::string compname;
    std::string camsite;
    std::string camname;
    std::string username;
    std::string password;
    std::string url;
    int inputIndex = 0;
    int channel;
    int adminPort = 0;
    int cameraType;
    std::string codecName;
    int codecType = 0;
    std::string protocol;
    std::string transport = "UDP";
    std::string audioCodecName;
    int audioEnabled = 0;
    std::string setupRequest;
    std::string streamRequest;
    std::string closeRequest;
    boost::shared_ptr<ZOR::Resolution> resolution;
    TimeRange timeRange;
    int videoPort = 0;
    int audioPort = 0;
    int restreamPort = 0;
    std::string headerDelimiter;
    std::string appName;
    std::string streamName;
    boost::shared_ptr<IFilter> videoFilter;
    boost::shared_ptr<IFilter> audioFilter;
    std::map<std::string, std::string> commands;
    boost::shared_ptr<IAbstractCamera> camera;

private:
    // Builds the make of a camera-model, push, encoder or stream-server id.
    void createListed(const char* unknownText);
    // The set-up failure's text with the camera type that has no make here.
    std::string unknownCamera(const char* text) const;

    log4cplus::Logger logger_;
};

typedef boost::shared_ptr<BaseCameraDataHolder> HolderPtr;
