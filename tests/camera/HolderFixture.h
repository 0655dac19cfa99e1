#pragma once
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include "BaseCameraDataHolder.h"

// A holder as the plug-in builds one from SRC keys; the fields a test cares
// about are given, the rest take the plug-in's defaults.
struct HolderSetup {
    int type = 0;
    std::string codec = "H264";
    std::string compname = "vault1";
    std::string camsite = "site";
    std::string camname = "Camera7";
    std::string url = "127.0.0.1";
    int adminPort = 8080;
    int videoPort = 8081;
    std::string username;
    std::string password;
    boost::posix_time::ptime start = boost::posix_time::time_from_string("2012-03-04 05:06:07");
    boost::posix_time::ptime end = boost::posix_time::time_from_string("2012-03-04 06:00:00");
    int fps = 25;
    int gopSize = 50;

    // Names that every request must encode (space, "+", "#", "%", "/" and
    // non-ASCII text) and a start with a fraction of a second, for a server
    // on 127.0.0.1.
    static HolderSetup awkward(int port, int type)
    {
        HolderSetup shape;
        shape.type = type;
        shape.adminPort = port;
        shape.compname = "vault#1";
        shape.camsite = "Site A/B+C";
        shape.camname = "Cam 100% \xC3\xA9\xE6\x97\xA5";
        shape.start = boost::posix_time::time_from_string("2012-03-04 05:06:07.125");
        return shape;
    }

    boost::shared_ptr<BaseCameraDataHolder> make() const
    {
        return boost::make_shared<BaseCameraDataHolder>(compname, camsite, camname, type, url, adminPort, videoPort,
                                                         554, 9003, username, password, codec, start, end, 0, fps,
                                                         gopSize, "", 0, 0, "", "", 0, "000000000000");
    }
    boost::shared_ptr<BaseCameraDataHolder> created() const
    {
        boost::shared_ptr<BaseCameraDataHolder> holder = make();
        holder->CreateCamera();
        return holder;
    }
};
