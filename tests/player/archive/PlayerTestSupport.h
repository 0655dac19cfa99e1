#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Gop.h"
#include "GopOwner.h"
#include "PlaybackRecording.h"

namespace PlayerTestSupport {

const std::int64_t kStartMs = 1700000000000LL;

boost::posix_time::ptime timeOf(std::int64_t ms);
std::string recording(const PlaybackRecording::Shape& shape);
PlaybackRecording::Shape shape(PlaybackRecording::Codec codec);

// The frames' groups of pictures (a key frame and what follows it), keyed by
// milliseconds from start; the last group is closed.
std::vector<std::pair<int, ZOR_Player::GopPtr>> groups(const std::vector<FramePtr>& frames,
                                                       ZOR_Player::GopOwner* owner, boost::posix_time::ptime start);

// Display-order picture times of the video frames, and those that a group
// decoded alone cannot give (MPEG-4 B pictures in front of a later group's key
// picture, which refer to the group before).
std::vector<boost::posix_time::ptime> pictureTimes(const std::vector<FramePtr>& frames);
std::vector<boost::posix_time::ptime> leadingPictures(const std::vector<FramePtr>& frames);

}  // namespace PlayerTestSupport
