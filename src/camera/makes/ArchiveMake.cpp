/*
 * Base of the archive-server makes. The delimiter, protocol and transport are fixed whatever the
 * codec. Two command lists are built once as function-local statics and shared by reference.
 * configure chooses a filter and requests by the holder's codec and then registers the given
 * commands.
 */
#include "ArchiveMake.h"

#include <cassert>

#include "BaseCameraDataHolder.h"
#include "CArchiveFilter_V2.h"
#include "CJPEGPlaybackFilter.h"
#include "CameraTables.h"
#include "Codes.h"

ArchiveMake::ArchiveMake(boost::shared_ptr<BaseCameraDataHolder> holder, const char* className)
    : IAbstractCamera(holder)
{
    // Replaces the base logger after construction, so messages are logged under the class name the
    // subclass passes in.
    logger_ = log4cplus::Logger::getInstance(className);
}

std::string ArchiveMake::GetHeaderDelimiter()
{
    return "\r\n\r\n";
}

std::string ArchiveMake::GetProtocol(const std::string&)
{
    return CameraTables::kProtocolNames[CameraTables::PROTOCOL_HTTP];
}

std::string ArchiveMake::GetTransport(const std::string&)
{
    return CameraTables::kTransportNames[CameraTables::TRANSPORT_TCP];
}

const ArchiveMake::Commands& ArchiveMake::archiveCommands()
{
    // Built on the first call and returned by reference, so the list lives until program exit and
    // every caller shares it.
    static const Commands commands = {{"stop", "camera_stop?id="},
                                      {"play", "camera_play?id="},
                                      {"seek", "camera_seek?id="},
                                      {"pause", "camera_pause?id="},
                                      {"getFrames", "camera_getFrames?id="}};
    return commands;
}

const ArchiveMake::Commands& ArchiveMake::liveCommands()
{
    // Unlike the archive list, this one has no seek.
    static const Commands commands = {{"stop", "live_stop?id="},
                                      {"play", "live_play?id="},
                                      {"pause", "live_pause?id="},
                                      {"getFrames", "live_getFrames?id="}};
    return commands;
}

void ArchiveMake::addCommands(BaseCameraDataHolder& holder, const Commands& commands)
{
    // Commands are registered in list order.
    for (const auto& [name, prefix] : commands)
        holder.AddCommand(name, prefix);
}

void ArchiveMake::configure(BaseCameraDataHolder& holder, const std::string& picture, const std::string& setup,
                            const std::string& stream, const std::string& close, const Commands& commands)
{
    switch (holder.codecType) {
    case CODEC_JPEG:
    {
        // Single pictures, cut by the JPEG playback filter.
        boost::shared_ptr<IFilter> filter(new CJPEGPlaybackFilter());
        // assert is compiled out under NDEBUG, so release builds do not check this.
        assert(filter.get() && "fptr");
        holder.videoFilter = filter;
        // A JPEG picture needs no setup or close request; only the stream request carries the
        // picture request.
        holder.setupRequest.clear();
        holder.streamRequest = picture;
        holder.closeRequest.clear();
        holder.videoPort = holder.adminPort;
        break;
    }
    case CODEC_MJPEG:
    case CODEC_MPEG4:
    case CODEC_H264: {
        // The filter receives a C-string pointer into the holder's own headerDelimiter.
        boost::shared_ptr<IFilter> filter(new CArchiveFilter_V2(holder.headerDelimiter.c_str()));
        assert(filter.get() && "fptr");
        holder.videoFilter = filter;
        holder.setupRequest = setup;
        holder.streamRequest = stream;
        holder.closeRequest = close;
        holder.videoPort = holder.adminPort;
        break;
    }
    default:
        // For any other codec the requests and videoPort keep whatever values they already held;
        // only the filter is dropped.
        holder.videoFilter.reset();
        break;
    }
    // Runs for every codec, including ones that got no filter.
    addCommands(holder, commands);
}
