#include "CameraTables.h"

#include "Codes.h"

const char* const CameraTables::kCodecNames[kCodecs] = {"UNKNOWN", "JPEG", "MJPEG", "MPEG4", "H264", "G711", "G726", "LPCM"};
const char* const CameraTables::kCodecExtensions[kCodecs] = {".txt", ".jpg", ".vmj", ".mpeg4", ".h264", ".G711", ".G726", ".LPCM"};
const char* const CameraTables::kContentTypes[kCodecs] = {"unknown/unknown", "image/jpeg", "image/jpeg", "image/mpeg4",
                                                          "image/h264",      "audio/G711", "audio/G726", "audio/LPCM"};
const char* const CameraTables::kProtocolNames[4] = {"HTTP", "HTTP_PUSH", "RTSP", "RTSP_PUSH"};
const char* const CameraTables::kTransportNames[3] = {"TCP", "UDP", "TCPRELAY"};
const char* const CameraTables::kMethodNames[5] = {"HEAD", "GET", "POST", "PUT", "DELETE"};

int CameraTables::codecType(const std::string& name)
{
    for (int type = CODEC_JPEG; type <= CODEC_H264; ++type)
        if (name == kCodecNames[type])
            return type;
    return CODEC_NONE;
}
