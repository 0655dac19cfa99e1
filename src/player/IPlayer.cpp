/*
 * Gives the optional player operations do-nothing bodies, so a player overrides only what it
 * supports. The queries answer neutral values: no AVI export, zero duration and buffered range,
 * position -1, forward play at speed 1 and the epoch as start time.
 */
#include "IPlayer.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

namespace ZOR_Player {

IPlayer::~IPlayer() = default;

void IPlayer::Resize(int, int) {}
void IPlayer::SetStartTime(boost::posix_time::ptime) {}
void IPlayer::Redraw() {}
void IPlayer::BeginZoom(int, int) {}
void IPlayer::ResetZoom() {}
void IPlayer::EndZoom(int, int) {}
void IPlayer::VideoHintA() {}
void IPlayer::VideoHintB() {}

bool IPlayer::Seek(int)
{
    return true;
}

int IPlayer::Step(int)
{
    return 2;
}

void IPlayer::SetDirection(int) {}
void IPlayer::SetSpeed(int) {}
void IPlayer::SnapshotAlt() {}
void IPlayer::SetDuration(int) {}
bool IPlayer::CanExportAVI()
{
    return false;
}

bool IPlayer::ExportAVI(const boost::shared_ptr<AVIFileBuffer>&, std::int64_t, boost::posix_time::ptime, int)
{
    return false;
}

int IPlayer::GetLastPosition()
{
    return 0;
}

int IPlayer::GetDuration()
{
    return 0;
}

std::pair<int, int> IPlayer::GetBufferedRange()
{
    return {0, 0};
}

int IPlayer::GetPosition()
{
    return -1;
}

int IPlayer::GetPlayMode()
{
    return PLAY_FORWARD;
}

int IPlayer::GetSpeed()
{
    return 1;
}

boost::posix_time::ptime IPlayer::GetStartTime()
{
    return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1));
}

void IPlayer::Reset() {}

// The out-parameter is cleared so that a caller does not keep an earlier picture when false comes
// back.
bool IPlayer::GetCurrentPicture(boost::shared_ptr<Frame>& picture)
{
    picture.reset();
    return false;
}

}  // namespace ZOR_Player
