#pragma once
#include <string>
#include <utility>
#include <vector>

#include "IAbstractCamera.h"

// What the three archive-server makes share: the constant small operations
// (header delimiter "\r\n\r\n", protocol "HTTP" and transport "TCP" for every
// codec) and the shape of their configuration.
class ArchiveMake : public IAbstractCamera {
public:
    std::string GetHeaderDelimiter() override;
    std::string GetProtocol(const std::string& codecName) override;
    std::string GetTransport(const std::string& codecName) override;

    typedef std::vector<std::pair<const char*, const char*>> Commands;
    // The archive session's commands: stop, play, seek, pause, getFrames.
    static const Commands& archiveCommands();
    // The live-proxy session's commands: stop, play, pause, getFrames.
    static const Commands& liveCommands();
    // Registers the commands in their order; a name already there keeps its
    // prefix.
    static void addCommands(BaseCameraDataHolder& holder, const Commands& commands);

protected:
    // The logger is the one named after the make's class.
    ArchiveMake(boost::shared_ptr<BaseCameraDataHolder> holder, const char* className);

    // JPEG: the single-picture request, no filter until the JPEG playback
    // filter exists; MJPEG, MPEG-4, H.264: the archive stream filter and the
    // given requests; any other codec: no filter, requests untouched. The
    // video port becomes the admin port for the four video codecs. Then the
    // commands, whatever the codec.
    static void configure(BaseCameraDataHolder& holder, const std::string& picture, const std::string& setup,
                          const std::string& stream, const std::string& close, const Commands& commands);
};
