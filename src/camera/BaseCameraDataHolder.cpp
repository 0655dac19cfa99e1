/*
 * Holds one camera session's settings, checking the address and ports as they are set, and builds
 * the camera make for the camera type. The constructor runs the Set methods in turn; SetIdentity
 * also draws a fresh random session UUID. CreateCamera picks a builder by the range
 * CameraCatalogue gives the type. The builder receives the holder through shared_from_this, so a
 * boost::shared_ptr must already own the holder when CreateCamera is called. Protocol and
 * transport come from the make unless a protocol is already set, and the make's Configure runs
 * last.
 */
#include "BaseCameraDataHolder.h"

#include <stdexcept>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "CameraCatalogue.h"
#include "CameraTables.h"
#include "CodecTable.h"
#include "IAbstractCamera.h"
#include "UrlText.h"

BaseCameraDataHolder::BaseCameraDataHolder(const std::string& compname, const std::string& camsite,
                                           const std::string& camname, int cameraType, const std::string& url,
                                           int adminPort, int videoPort, int audioPort, int restreamPort,
                                           const std::string& username, const std::string& password,
                                           const std::string& codecName, const boost::posix_time::ptime& start,
                                           const boost::posix_time::ptime& end, int channel, int fps, int gopSize,
                                           const std::string& resolutionText, int audioEnabled, int /*encoder*/,
                                           const std::string& appName, const std::string& streamName, char /*flag*/,
                                           const std::string& /*deviceId*/)
    : resolutionText(resolutionText),
      channel(channel),
      cameraType(cameraType),
      resolution(new ZOR::Resolution(kDefaultWidth, kDefaultHeight, fps, gopSize)),
      appName(appName),
      streamName(streamName),
      logger_(log4cplus::Logger::getInstance("BaseCameraDataHolder"))
{
    // SetConnection may throw, leaving construction unfinished after identity is set.
    SetIdentity(compname, camsite, camname);
    SetConnection(url, adminPort, videoPort, audioPort, restreamPort);
    SetCredentials(username, password);
    SetCodec(codecName);
    SetTimeRange(start, end);
    SetAudioEnabled(audioEnabled);
}

BaseCameraDataHolder::~BaseCameraDataHolder() = default;

void BaseCameraDataHolder::SetIdentity(const std::string& compname, const std::string& camsite,
                                       const std::string& camname)
{
    this->compname = compname;
    this->camsite = camsite;
    this->camname = camname;
    boost::uuids::random_generator generator;
    // Each call draws a new random UUID, so calling SetIdentity again gives the session a new
    // identity.
    sessionUuid = generator();
}

void BaseCameraDataHolder::SetConnection(const std::string& url, int adminPort, int videoPort, int audioPort,
                                         int restreamPort)
{
    // The address and ports go into every request URL: refuse anything that
    // is not plainly a host and a port.
    if (!ZOR::UrlText::validHost(url))
        throw std::invalid_argument("Invalid camera address: url must be a host name or an IP address");
    const std::pair<const char*, int> ports[] = {
        {"admin_port", adminPort}, {"video_port", videoPort}, {"audio_port", audioPort}, {"restream_port", restreamPort}};
    for (const auto& [name, port] : ports)
        if (!ZOR::UrlText::validPort(port))
            throw std::invalid_argument(std::string("Invalid port: ") + name + " " + std::to_string(port) +
                                        " is outside 1 to 65535");
    // Fields are stored only after every check passes, so a throw leaves the previous connection
    // untouched.
    this->url = url;
    this->adminPort = adminPort;
    this->videoPort = videoPort;
    this->audioPort = audioPort;
    this->restreamPort = restreamPort;
}

void BaseCameraDataHolder::SetCredentials(const std::string& username, const std::string& password)
{
    this->username = username;
    this->password = password;
}

void BaseCameraDataHolder::SetCodec(const std::string& codecName)
{
    this->codecName = codecName;
    // Only the video codecs' names count here.
    const CodecTable::Row* row = CodecTable::findName(codecName);
    // A name missing from the table, or one listed for another medium, gives CODEC_NONE.
    codecType = row && row->medium == CodecTable::MEDIUM_VIDEO ? row->type : CODEC_NONE;
}

void BaseCameraDataHolder::SetTimeRange(const boost::posix_time::ptime& start, const boost::posix_time::ptime& end)
{
    timeRange.SetStart(start);
    timeRange.SetEnd(end);
}

void BaseCameraDataHolder::SetProtocolTransport(const std::string& protocol, const std::string& transport)
{
    this->protocol = protocol;
    this->transport = transport;
}

void BaseCameraDataHolder::SetAudioEnabled(int audioEnabled)
{
    this->audioEnabled = audioEnabled;
}

void BaseCameraDataHolder::CreateCamera()
{
    // RANGE_NONE builds nothing and leaves camera empty.
    switch (CameraCatalogue::rangeOf(cameraType)) {
    case CameraCatalogue::RANGE_ARCHIVE:
        CreateArchiveCamera();
        break;
    case CameraCatalogue::RANGE_MODEL:
        CreateCameraModel();
        break;
    case CameraCatalogue::RANGE_PUSH:
        CreatePushCamera();
        break;
    case CameraCatalogue::RANGE_ENCODER:
        CreateEncoderCamera();
        break;
    case CameraCatalogue::RANGE_STREAM_SERVER:
        CreateStreamServerCamera();
        break;
    case CameraCatalogue::RANGE_NONE:
        break;
    }
}

void BaseCameraDataHolder::CreateArchiveCamera()
{
    const CameraCatalogue::Entry* entry = CameraCatalogue::find(cameraType);
    // Checking the range again makes a direct call with a non-archive type throw instead of
    // building it as an archive.
    if (!entry || !entry->build || CameraCatalogue::rangeOf(cameraType) != CameraCatalogue::RANGE_ARCHIVE)
        throw std::runtime_error(unknownCamera("Unknown camera"));
    // shared_from_this throws boost::bad_weak_ptr unless a shared_ptr owns this holder.
    camera = entry->build(shared_from_this());
    // Archives are set to HTTP over TCP even when a protocol was set before, unlike
    // ConfigureCamera, which keeps a protocol already set.
    SetProtocolTransport(CameraTables::kProtocolNames[CameraTables::PROTOCOL_HTTP],
                         CameraTables::kTransportNames[CameraTables::TRANSPORT_TCP]);
    headerDelimiter = camera->GetHeaderDelimiter();
    camera->Configure();
}

std::string BaseCameraDataHolder::unknownCamera(const char* text) const
{
    // Type 42, for instance, gives "Unknown camera: no camera make for type 42".
    return std::string(text) + ": no camera make for type " + std::to_string(cameraType);
}

void BaseCameraDataHolder::createListed(const char* unknownText)
{
    const CameraCatalogue::Entry* entry = CameraCatalogue::find(cameraType);
    // A type absent from the catalogue gets the caller's text; a listed type with no builder
    // always gets "Unknown camera".
    if (!entry)
        throw std::runtime_error(unknownCamera(unknownText));
    if (!entry->build)
        throw std::runtime_error(unknownCamera("Unknown camera"));
    camera = entry->build(shared_from_this());
    ConfigureCamera();
}

void BaseCameraDataHolder::CreateCameraModel()
{
    createListed("Unknown camera");
}

void BaseCameraDataHolder::CreatePushCamera()
{
    createListed("Unknown Push Camera");
}

void BaseCameraDataHolder::CreateEncoderCamera()
{
    createListed("Unknown camera");
}

void BaseCameraDataHolder::CreateStreamServerCamera()
{
    createListed("Unknown camera");
}

void BaseCameraDataHolder::AddCommand(std::string name, std::string prefix)
{
    commands.insert(std::make_pair(std::move(name), std::move(prefix)));
}

std::string BaseCameraDataHolder::GetCommand(const std::string& name) const
{
    return commands.at(name);
}

int BaseCameraDataHolder::ConfigureCamera()
{
    // Called before a make exists, it changes nothing.
    if (!camera)
        return kNoMake;
    headerDelimiter = camera->GetHeaderDelimiter();
    // A protocol already set is kept together with the transport, which is "UDP" unless something
    // has changed it; the locals below shadow the members, which SetProtocolTransport then sets.
    if (protocol.empty()) {
        std::string transport = camera->GetTransport(codecName);
        std::string protocol = camera->GetProtocol(codecName);
        SetProtocolTransport(protocol, transport);
    }
    camera->Configure();
    return 0;
}

std::string BaseCameraDataHolder::uuidText() const
{
    return boost::uuids::to_string(sessionUuid);
}
