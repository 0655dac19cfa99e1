#pragma once
#include <string>

#include "RtspPathMake.h"

// The rows of the makes whose stream request is an RTSP path: protocol,
// transport, video port and the stream request by codec. Every request path
// of these makes is written here.
class RtspPaths {
public:
    static const RtspPathMake::Row kPelco;
    static const RtspPathMake::Row kSpeco;
    static const RtspPathMake::Row kSamsungNC102;
    static const RtspPathMake::Row kSamsungNE100;
    static const RtspPathMake::Row kCamtronCTNV100;
    static const RtspPathMake::Row kCamtronCTNV400;
    static const RtspPathMake::Row kGeoVisionVS04H;
    static const RtspPathMake::Row kWowza;

    // One segment of a URL path: percent-encoded so that it cannot add a
    // segment, a query or a fragment ("." and ".." are encoded whole, a space
    // becomes "%20").
    static std::string pathSegment(const std::string& value);
    // The stream server's path: the application name, then "/" and the stream
    // name when there is one; each name's own "/" stays a separator.
    static std::string streamServerPath(const std::string& appName, const std::string& streamName);
};
