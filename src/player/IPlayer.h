#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "Frame.h"
#include "PlayMode.h"
#include "PlayerNotification.h"

namespace FB {
class PluginWindow;
}
class AVIFileBuffer;

namespace ZOR_Player {

// What the plug-in drives a player through, and the frame sink of the stream
// buffers. Operations with a body here are ones a player may leave alone.
class IPlayer {
public:
    virtual ~IPlayer();

    virtual void SetWindow(FB::PluginWindow* window) = 0;
    virtual void Init(int x, int y, int width, int height, int codecId, const char* audioCodec, bool hwaccel,
                      int fps, int gopsize) = 0;
    virtual void Resize(int width, int height);
    virtual void SetDisconnectNotify(bool notify) = 0;
    virtual void SetName(std::string name) = 0;
    virtual void ClearScreen() = 0;
    virtual void SetStartTime(boost::posix_time::ptime start);
    virtual bool Start() = 0;
    virtual int Stop() = 0;
    virtual void Halt() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Snapshot() = 0;
    virtual bool StartRecord() = 0;
    virtual void StopRecord(bool save) = 0;
    virtual int Refresh() = 0;
    virtual void Redraw();
    virtual void BeginZoom(int x, int y);
    virtual void ResetZoom();
    virtual void EndZoom(int x, int y);
    virtual void VideoHintA();
    virtual void VideoHintB();
    // Seconds from the start time.
    virtual bool Seek(int seconds);
    virtual int Step(int mode);
    virtual void SetDirection(int mode);
    virtual void SetSpeed(int speed);
    virtual void SnapshotAlt();
    virtual void SetDuration(int milliseconds);
    // Whether ExportAVI would take a clip now: the player saves clips and no
    // save of its own is under way. A player that saves none answers false.
    virtual bool CanExportAVI();
    // Saves the first bytes of a downloaded clip under a name made of the
    // clip's start and length in seconds, all taken at the call. True when
    // the save started; false when the player saves no clips or a save is
    // under way.
    virtual bool ExportAVI(const boost::shared_ptr<AVIFileBuffer>& clip, std::int64_t bytes,
                           boost::posix_time::ptime clipStart, int clipSeconds);
    virtual int GetLastPosition();
    virtual int GetDuration();
    // First and last buffered second, by value: nothing for the caller to free.
    virtual std::pair<int, int> GetBufferedRange();
    virtual int GetPosition();
    virtual int GetPlayMode();
    virtual int GetSpeed();
    virtual boost::posix_time::ptime GetStartTime();
    // Takes one frame from a stream buffer; a negative answer refuses it.
    virtual int PushFrame(boost::shared_ptr<Frame>& frame) = 0;
    virtual void Reset();
    virtual bool GetCurrentPicture(boost::shared_ptr<Frame>& picture);
    virtual void SetVolume(int volume) = 0;
};

typedef boost::shared_ptr<IPlayer> PlayerPtr;

}  // namespace ZOR_Player
