#pragma once
#include <string>

#include <boost/filesystem.hpp>

#include "ArchiveServerProcess.h"
#include "Recordings.h"

// A recordings folder holding only the H.264 test recording, so that the
// stand-in archive server serves it whatever camera name a request gives.
class OneRecording {
public:
    OneRecording() : folder_(ArchiveServerProcess::temporaryFolder())
    {
        boost::filesystem::copy_file(Recordings::path(Recordings::H264), folder_ + "/h264.mkv");
    }
    ~OneRecording()
    {
        boost::system::error_code error;
        boost::filesystem::remove_all(folder_, error);
    }
    OneRecording(const OneRecording&) = delete;
    OneRecording& operator=(const OneRecording&) = delete;

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};
