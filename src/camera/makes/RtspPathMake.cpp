#include "RtspPathMake.h"

#include <cassert>

#include "ArchiveMake.h"
#include "BaseCameraDataHolder.h"
#include "CH264Filter.h"
#include "CJPEGPlaybackFilter.h"
#include "CMJPEGFilter.h"
#include "CMPEG4Filter.h"
#include "Codes.h"

namespace {

// The filter that cuts the codec's stream into frames; none for a codec the
// makes do not play.
boost::shared_ptr<IFilter> filterFor(const BaseCameraDataHolder& holder)
{
    switch (holder.codecType) {
    case CODEC_JPEG:
        return boost::shared_ptr<IFilter>(new CJPEGPlaybackFilter());
    case CODEC_MJPEG:
        return boost::shared_ptr<IFilter>(new CMJPEGFilter(holder.headerDelimiter.c_str()));
    case CODEC_MPEG4:
        return boost::shared_ptr<IFilter>(new CMPEG4Filter(holder.filterOption));
    case CODEC_H264:
        return boost::shared_ptr<IFilter>(new CH264Filter(holder.filterOption));
    default:
        return boost::shared_ptr<IFilter>();
    }
}

}  // namespace

RtspPathMake::RtspPathMake(boost::shared_ptr<BaseCameraDataHolder> holder, const Row& row)
    : IAbstractCamera(holder), row_(row)
{
}

std::string RtspPathMake::GetHeaderDelimiter()
{
    return "\r\n\r\n";
}

std::string RtspPathMake::GetProtocol(const std::string& codecName)
{
    if (row_.protocol == PROTOCOL_ALWAYS_RTSP)
        return CameraTables::kProtocolNames[CameraTables::PROTOCOL_RTSP];
    return protocolByCodec(codecName);
}

std::string RtspPathMake::GetTransport(const std::string&)
{
    return CameraTables::kTransportNames[row_.transport];
}

void RtspPathMake::Configure()
{
    boost::shared_ptr<BaseCameraDataHolder> holder = holder_.lock();
    if (!holder)
        return;
    holder->setupRequest.clear();
    holder->closeRequest.clear();
    holder->videoFilter = filterFor(*holder);
    assert((holder->videoFilter || holder->codecType < CODEC_JPEG || holder->codecType > CODEC_H264) && "fptr");
    holder->streamRequest = row_.stream(*holder);
    if (row_.port == PORT_RESTREAM)
        holder->videoPort = holder->restreamPort;
    else if (holder->codecType == CODEC_JPEG)
        holder->videoPort = holder->adminPort;
    // The camera makes register the archive-server prefixes too.
    for (const auto& [name, prefix] : ArchiveMake::archiveCommands())
        holder->AddCommand(name, prefix);
}
