#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "CAVFrame.h"

namespace ZOR_Player {

class Gop;

// What a group of pictures and the Gop buffer need from the player that owns
// them: a group signals the pictures it decodes, the buffer reads where the
// recording starts and ends and reports trimming. The archive player
// implements it; nothing here may take a lock that the player holds while it
// calls into a Gop or the Gop buffer.
class GopOwner {
public:
    virtual ~GopOwner() = default;

    // Decoder thread: a picture was decoded and kept; the first one wakes the
    // display set-up.
    virtual void PictureDecoded() = 0;
    // Decoder thread: a group's decode ended, its pictures kept or the group
    // found corrupt, or a group growing as its frames arrive has new
    // pictures; playback waiting for it goes on.
    virtual void GroupDecoded() {}

    virtual boost::posix_time::ptime StartTime() = 0;
    virtual int Duration() = 0;
    // Key of the recording's first group when it is known to be buffered
    // (backward play needs nothing before it), else -1.
    virtual int LastPosition() = 0;
    // Sends a PlayerNotification; called with no Gop buffer lock held.
    virtual void Notify(int code) = 0;
};

// The owner of a Gop or a Gop buffer, set once right after construction.
class GopBase {
public:
    void SetOwner(GopOwner* owner)
    {
        if (!owner_)
            owner_ = owner;
    }
    GopOwner* Owner() const { return owner_; }

protected:
    GopOwner* owner_ = nullptr;
};

}  // namespace ZOR_Player
