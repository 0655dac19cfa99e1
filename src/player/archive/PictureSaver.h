#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include "CAVFrame.h"
#include "Frame.h"
#include "Gop.h"

class AVIFileBuffer;
struct AVCodecContext;

namespace ZOR_Player {

// Saves what the archive player shows: a snapshot of the picture on screen,
// the viewer of the group on screen (a window of its pictures as thumbnails,
// where a click saves one) and a clip the plug-in downloaded. The player
// tells it what it needs as it changes; it reads nothing of the player.
//
// Threads and ownership:
// - The player's run thread tells it what goes on screen (ShownPicture,
//   ShownGroup); the browser's thread the window (SetWindow), the stream
//   (SetStream, at Init) and the player's stops (PlayerStopped). Any thread
//   may read the group's key frame (ShownKeyFrame).
// - The browser's thread asks for the saves (Snapshot, SnapshotAlt,
//   ExportAVI, CanExportAVI). One save at a time: each takes the slot on the
//   calling thread and starts a saving thread, unless a save is under way (an
//   information line then, and nothing else). The saving thread is detached;
//   it holds copies of what it saves and the slot, never the saver or the
//   player, and gives the slot back as it ends. The viewer's window and its
//   events belong to the viewer's thread alone.
// - The player's stops are counted in the slot: an open viewer closes at the
//   next one, and when the saver ends with its player.
class PictureSaver {
public:
    // How often an open viewer looks for its events and the player's stop, in ms.
    static constexpr int kViewerPollMs = 20;

    PictureSaver();
    // An open viewer closes; a save under way goes on with its copies.
    ~PictureSaver();
    PictureSaver(const PictureSaver&) = delete;
    PictureSaver& operator=(const PictureSaver&) = delete;

    // The native handle of the window that owns the dialogs; 0: none, and
    // nothing is saved.
    void SetWindow(unsigned long window);
    // The stream as Init opened it: the codec (an MJPEG picture is saved as
    // the frame the camera sent) and the decoder's time base, which the JPEG
    // encoder takes (context may be null: no valid time base).
    void SetStream(int codecId, const AVCodecContext* context);
    // The picture just handed to the display: what a snapshot saves, with its time.
    void ShownPicture(const ZOR::CAVFramePtr& picture);
    // The group of the picture on screen: what the viewer shows, and where an
    // MJPEG picture's own frame is.
    void ShownGroup(const GopPtr& gop);
    // The key frame of the group on screen; empty when none.
    FramePtr ShownKeyFrame();
    // The player stopped: an open viewer closes.
    void PlayerStopped();

    // name: the camera's, for the suggested file name.
    void Snapshot(const std::string& name);
    void SnapshotAlt(const std::string& name);
    // No save is under way.
    bool CanExportAVI() const;
    // Saves the first bytes of the clip (at most what it holds) under the
    // clip's start and length; false when there is no clip or a save is under way.
    bool ExportAVI(const std::string& name, const boost::shared_ptr<AVIFileBuffer>& clip, std::int64_t bytes,
                   boost::posix_time::ptime clipStart, int clipSeconds);

private:
    // Shared by the saver and its saving thread; atomics only.
    struct SaveSlot {
        std::atomic<bool> busy{false};  // a save is under way
        std::atomic<unsigned> stops{0}; // the player's stops and its end
    };
    // What a saving thread works with, copied when the save begins: the
    // thread's own, read-only.
    struct SaveJob {
        std::shared_ptr<SaveSlot> slot;
        unsigned stops = 0;  // the slot's count when the save began
        unsigned long window = 0;
        std::string name;
        log4cplus::Logger logger;
        int timeBaseNum = 0, timeBaseDen = 0;
    };

    // Takes the slot and fills the job; false, with an information line, when
    // a save is under way.
    bool beginSave(const char* what, const std::string& name, SaveJob& job);
    // Runs body on a thread of its own, which gives the slot back as it ends;
    // nothing escapes it.
    static void detach(const char* what, const SaveJob& job, std::function<void()> body);
    // The snapshot saves the picture last shown, as recorded when it was;
    // frames: the shown group's, where an MJPEG picture's own frame is.
    static void SnapshotThread(const SaveJob& job, const ZOR::CAVFramePtr& picture,
                               const std::vector<FramePtr>& frames);
    // The shown picture's JPEG: for MJPEG the frame the camera sent, else
    // the decoded picture encoded. Empty with the reason when there is none.
    static std::vector<std::uint8_t> ShownJpeg(const SaveJob& job, const ZOR::CAVFramePtr& picture,
                                               const std::vector<FramePtr>& frames, std::string& why);
    // The viewer: a window of the shown group's pictures as thumbnails; a
    // click saves one. Ends with no window when there is no picture or no
    // screen mode, at a click, when closed, or when the player stops or ends.
    static void ViewerThread(const SaveJob& job, const std::vector<ZOR::CAVFramePtr>& pictures,
                             boost::posix_time::ptime keyTime);
    static void SaveViewerPicture(const SaveJob& job, boost::posix_time::ptime keyTime, int number,
                                  const ZOR::CAVFramePtr& picture);
    static void ExportThread(const SaveJob& job, const boost::shared_ptr<AVIFileBuffer>& clip, std::int64_t bytes,
                             const std::string& name);

    // Set at construction; any thread logs through it, and each saving
    // thread through its own copy.
    const log4cplus::Logger logger_;
    // Shared with the saving threads; the pointer never changes.
    const std::shared_ptr<SaveSlot> slot_ = std::make_shared<SaveSlot>();
    // Set by the browser's thread, read by any.
    std::atomic<unsigned long> window_{0};

    // What is on screen and the stream it comes from, under mutex_: the run
    // thread writes the picture and the group, Init the rest.
    std::mutex mutex_;
    ZOR::CAVFramePtr picture_;
    GopPtr group_;
    int codecId_ = 0;
    int timeBaseNum_ = 0, timeBaseDen_ = 0;
};

}  // namespace ZOR_Player
