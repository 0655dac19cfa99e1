#pragma once
#include <chrono>
#include <string>

// The ffmpeg tool's own time for decoding a recording's first video stream on
// one thread with the output discarded: the rtime of its -benchmark line
// (demuxing and decoding, without its process start), in seconds; negative
// when it failed or took longer than limit.
double ffmpegDecodeSeconds(const std::string& file, std::chrono::milliseconds limit);
