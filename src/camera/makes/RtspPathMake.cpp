/*
 * Runs the configuration that every RTSP path make shares, driven by the row it was built with.
 * The row gives protocol, transport, port rule and the stream-path function, and Configure writes
 * filter, stream request, port and session commands into the locked holder.
 */
#include "RtspPathMake.h"

#include <cassert>

#include "BaseCameraDataHolder.h"
#include "CameraMake.h"
#include "Codes.h"

// Keeps only a reference, so the row must outlive the make.
RtspPathMake::RtspPathMake(boost::shared_ptr<BaseCameraDataHolder> holder, const Row& row)
    : IAbstractCamera(holder), row_(row)
{
}

std::string RtspPathMake::GetHeaderDelimiter()
{
    // RTSP-style CRLF header end.
    return "\r\n\r\n";
}

std::string RtspPathMake::GetProtocol(const std::string& codecName)
{
    // Other rows defer to the codec name.
    if (row_.protocol == PROTOCOL_ALWAYS_RTSP)
        return CameraTables::kProtocolNames[CameraTables::PROTOCOL_RTSP];
    return protocolByCodec(codecName);
}

std::string RtspPathMake::GetTransport(const std::string&)
{
    // The row's transport indexes the name table, whatever the codec.
    return CameraTables::kTransportNames[row_.transport];
}

void RtspPathMake::Configure()
{
    boost::shared_ptr<BaseCameraDataHolder> holder = holder_.lock();
    if (!holder)
        return;
    // These makes have no set-up or close step, so stale requests are dropped.
    holder->setupRequest.clear();
    holder->closeRequest.clear();
    holder->videoFilter = CameraMake::filterFor(*holder);
    // Every codec from JPEG through H264 must have found a filter.
    assert((holder->videoFilter || holder->codecType < CODEC_JPEG || holder->codecType > CODEC_H264) && "fptr");
    // The row's function builds the path from the already-set codec, channel and other holder
    // fields.
    holder->streamRequest = row_.stream(*holder);
    // Restream rows use the stream server's port for every codec; other rows move only JPEG to the
    // admin port and leave other codecs' port as it was.
    if (row_.port == PORT_RESTREAM)
        holder->videoPort = holder->restreamPort;
    else if (holder->codecType == CODEC_JPEG)
        holder->videoPort = holder->adminPort;
    CameraMake::addSessionCommands(*holder);
}
