#pragma once
#include <string>

#include <boost/filesystem.hpp>

#include "ArchiveServerProcess.h"
#include "Recordings.h"

// A recordings folder holding only one recording (the H.264 test recording
// unless another is given), so that the stand-in archive server serves it
// whatever camera name a request gives.
class OneRecording {
public:
    explicit OneRecording(const std::string& recording = Recordings::path(Recordings::H264))
        : folder_(ArchiveServerProcess::temporaryFolder())
    {
        const boost::filesystem::path from(recording);
        boost::filesystem::copy_file(from, folder_ + "/" + from.filename().string());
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
