/*
 * Keeps what the player puts on screen as locked copies and turns each save request into one
 * detached thread. beginSave takes the shared slot atomically and copies the window, name, logger
 * and time base into a job. The request copies the picture, frames or clip, and detach runs the
 * body, which gives the slot back however it ends. All writing goes through SaveToFile, and a stop
 * count in the slot lets an open viewer see the player stop or the saver go.
 */
#include "PictureSaver.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <SFML/Graphics.hpp>

#include "AVIFileBuffer.h"
#include "Codes.h"
#include "FrameworkLog.h"
#include "SaveToFile.h"
#include "ThreadName.h"
#include "Timing.h"
#include "ViewerGrid.h"

namespace ZOR_Player {

using boost::posix_time::ptime;

namespace {

// Draws each picture scaled to its thumbnail at its place in the grid, into
// textures (one per picture, kept by the caller while the window shows them).
// False when no scaler can be had for a picture: FFmpeg's log says so.
bool drawThumbnails(sf::RenderWindow& window, const ViewerGrid& grid, const std::vector<ZOR::CAVFramePtr>& pictures,
                    std::vector<sf::Texture>& textures)
{
    // Every thumbnail has one size, so one RGBA buffer of tw*th*4 bytes is reused for each
    // picture; for example, 160x90 gives 57600 bytes.
    const int tw = grid.thumbWidth(), th = grid.thumbHeight();
    // The viewer's own scaler and thumbnail buffer.
    struct Scaler {
        SwsContext* context = nullptr;
        ~Scaler() { sws_freeContext(context); }
    } scaler;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(tw) * th * 4);
    // A single packed RGBA plane: the row stride is four bytes per thumbnail pixel, and the other
    // planes are unused.
    std::uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {tw * 4, 0, 0, 0};
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // Empty entries and pictures without a size are skipped, which leaves their place in the
        // grid black.
        const AVFrame* p = pictures[i] ? pictures[i]->picture() : nullptr;
        if (!p || p->width < 1 || p->height < 1)
            continue;
        // The context is reused while size and format stay the same, and a new one is made when a
        // picture differs, so a mixed group still scales.
        scaler.context = sws_getCachedContext(scaler.context, p->width, p->height, static_cast<AVPixelFormat>(p->format),
                                              tw, th, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler.context) {
            av_log(nullptr, AV_LOG_ERROR, "Cannot initialize the conversion context\n");
            return false;
        }
        sws_scale(scaler.context, p->data, p->linesize, 0, p->height, planes, strides);
        if (!textures[i].create(tw, th))
            continue;
        textures[i].update(rgba.data());
        // The sprite only points at textures[i], which is why the caller keeps the textures alive.
        sf::Sprite sprite(textures[i]);
        sprite.setPosition(static_cast<float>(grid.left(static_cast<int>(i))),
                           static_cast<float>(grid.top(static_cast<int>(i))));
        window.draw(sprite);
    }
    return true;
}

}  // namespace

PictureSaver::PictureSaver() : logger_(log4cplus::Logger::getInstance("PictureSaver")) {}

PictureSaver::~PictureSaver()
{
    // An open viewer closes: the player it shows is gone.
    ++slot_->stops;
}

void PictureSaver::SetWindow(unsigned long window)
{
    window_ = window;
}

void PictureSaver::SetStream(int codecId, const AVCodecContext* context)
{
    std::lock_guard<std::mutex> lock(mutex_);
    codecId_ = codecId;
    // A null context leaves the earlier time base; if none was ever set, a save encodes with 1/25.
    if (context) {
        timeBaseNum_ = context->time_base.num;
        timeBaseDen_ = context->time_base.den;
    }
}

void PictureSaver::ShownPicture(const ZOR::CAVFramePtr& picture)
{
    std::lock_guard<std::mutex> lock(mutex_);
    picture_ = picture;
}

void PictureSaver::ShownGroup(const GopPtr& gop)
{
    std::lock_guard<std::mutex> lock(mutex_);
    group_ = gop;
}

FramePtr PictureSaver::ShownKeyFrame()
{
    // The group is copied under the lock and asked for its key frame outside it, so the lock is
    // never held across the group's own call.
    GopPtr gop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gop = group_;
    }
    return gop ? gop->KeyFrame() : FramePtr();
}

void PictureSaver::PlayerStopped()
{
    // Any change in the count tells a waiting viewer to close, since the viewer compares the count
    // against the one taken when its save began.
    ++slot_->stops;
}

bool PictureSaver::CanExportAVI() const
{
    return !slot_->busy.load();
}

bool PictureSaver::beginSave(const char* what, const std::string& name, SaveJob& job)
{
    // exchange sets busy and returns the old value in one step, so of two racing requests only one
    // sees false and goes on.
    if (slot_->busy.exchange(true)) {
        LOG4CPLUS_INFO(logger_, "no " << what << ": another save is under way");
        return false;
    }
    job.slot = slot_;
    // A stop after this point closes the viewer at its first check, even if the stop comes before
    // the thread starts.
    job.stops = slot_->stops.load();
    job.window = window_;
    job.name = name;
    job.logger = logger_;
    std::lock_guard<std::mutex> lock(mutex_);
    job.timeBaseNum = timeBaseNum_;
    job.timeBaseDen = timeBaseDen_;
    return true;
}

void PictureSaver::detach(const char* what, const SaveJob& job, std::function<void()> body)
{
    // The thread keeps its own copies of the label, slot and logger, so the caller's text and job
    // need not outlive this call.
    const std::string label = what;
    const std::shared_ptr<SaveSlot> slot = job.slot;
    const log4cplus::Logger logger = job.logger;
    try {
        std::thread([slot, body = std::move(body), logger, label]() {
            try {
                // Any exception is caught here, so none reaches the thread's edge, where it would
                // terminate the process.
                body();
            } catch (const std::exception& e) {
                LOG4CPLUS_WARN(logger, label << " failed: " << e.what());
            } catch (...) {
                LOG4CPLUS_WARN(logger, label << " failed");
            }
            // The next save may begin once this line is written.
            slot->busy = false;
            LOG4CPLUS_INFO(logger, label << " ended");
        }).detach();
    } catch (const std::system_error& e) {
        // No thread could be made, so the slot is given back here, since no thread will do it.
        LOG4CPLUS_WARN(logger, label << " did not start: " << e.what());
        slot->busy = false;
    }
}

// ---- snapshot -------------------------------------------------------------

void PictureSaver::Snapshot(const std::string& name)
{
    SaveJob job;
    if (!beginSave("snapshot", name, job))
        return;
    ZOR::CAVFramePtr picture;
    GopPtr gop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        picture = picture_;
        // The group is needed only for MJPEG, because only then can the camera's own frame stand
        // in for an encoded picture.
        if (codecId_ == CODEC_MJPEG)
            gop = group_;
    }
    std::vector<FramePtr> frames;
    if (gop) {
        frames = gop->Frames();
        // The key frame goes in front, so the search for the picture's time tries it first.
        frames.insert(frames.begin(), gop->KeyFrame());
    }
    // The lambda copies job, picture and frames, so the thread holds no reference into the saver.
    detach("snapshot", job, [job, picture, frames]() { SnapshotThread(job, picture, frames); });
}

std::vector<std::uint8_t> PictureSaver::ShownJpeg(const SaveJob& job, const ZOR::CAVFramePtr& picture,
                                                  const std::vector<FramePtr>& frames, std::string& why)
{
    // For MJPEG the picture as the camera sent it: the frame of the shown
    // group with the picture's time.
    for (const FramePtr& f : frames)
        if (f && f->size() > 0 && f->time() == picture->time())
            return std::vector<std::uint8_t>(f->data(), f->data() + f->size());
    // Reached for other codecs, where frames is empty, or when no frame with data has the
    // picture's time: the decoded picture is then encoded, and why is set on failure.
    return SaveToFile::EncodeJpeg(picture->picture(), job.timeBaseNum, job.timeBaseDen, why);
}

void PictureSaver::SnapshotThread(const SaveJob& job, const ZOR::CAVFramePtr& picture,
                                  const std::vector<FramePtr>& frames)
{
    ZOR::ThreadName::setCurrent("CPlayer::Snapshot()");
    if (!picture) {
        LOG4CPLUS_INFO(job.logger, "no snapshot saved: no picture has been shown");
        return;
    }
    std::string why;
    std::vector<std::uint8_t> jpeg = ShownJpeg(job, picture, frames, why);
    if (jpeg.empty()) {
        LOG4CPLUS_WARN(job.logger, "no snapshot saved: " << why);
        return;
    }
    SaveToFile::Save(job.window, SaveToFile::PICTURE, SaveToFile::SuggestedName(job.name, picture->time(), ".jpg"),
                     jpeg.data(), jpeg.size(), job.logger);
}

// ---- viewer ---------------------------------------------------------------

void PictureSaver::SnapshotAlt(const std::string& name)
{
    SaveJob job;
    if (!beginSave("viewer", name, job))
        return;
    GopPtr group;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        group = group_;
    }
    // The pictures and key time are copied now, so the viewer shows the group as it was at the
    // request even if the player moves on.
    const std::vector<ZOR::CAVFramePtr> pictures = group ? group->Pictures() : std::vector<ZOR::CAVFramePtr>();
    const ptime keyTime = group ? group->KeyTime() : ptime();
    detach("viewer", job, [job, pictures, keyTime]() { ViewerThread(job, pictures, keyTime); });
}

void PictureSaver::ViewerThread(const SaveJob& job, const std::vector<ZOR::CAVFramePtr>& pictures, ptime keyTime)
{
    ZOR::ThreadName::setCurrent("CPlayer::Viewer()");
    const log4cplus::Logger& logger = job.logger;
    // SFML lists fullscreen modes best first, so the front one is taken as the screen's size.
    const std::vector<sf::VideoMode> modes = sf::VideoMode::getFullscreenModes();
    if (modes.empty()) {
        LOG4CPLUS_INFO(logger, "no viewer: the screen reports no video mode");
        return;
    }
    const int width = static_cast<int>(ViewerGrid::kScreenShare * modes.front().width);
    const int height = static_cast<int>(ViewerGrid::kScreenShare * modes.front().height);
    if (pictures.empty() || width < 1 || height < 1) {
        LOG4CPLUS_INFO(logger, "no viewer: the group on screen holds no decoded picture");
        return;
    }
    const ViewerGrid grid(static_cast<int>(pictures.size()), width, height);

    // No depth, stencil or antialiasing, and an OpenGL 2.0 context; the style gives no resize.
    sf::RenderWindow window(sf::VideoMode(width, height, 32), "Current Group of Pictures",
                            sf::Style::Titlebar | sf::Style::Close, sf::ContextSettings(0, 0, 0, 2, 0));
    window.setActive(true);
    window.clear(sf::Color::Black);
    std::vector<sf::Texture> textures(pictures.size());
    // If no scaler can be had, the window closes as it goes out of scope, and nothing is shown.
    if (!drawThumbnails(window, grid, pictures, textures))
        return;
    window.display();
    LOG4CPLUS_INFO(logger, "viewer open with " << pictures.size() << " pictures");

    // Events until a pick, the close or the player's stop or end; never waits
    // unbounded.
    while (window.isOpen() && job.slot->stops.load() == job.stops) {
        sf::Event event;
        bool handled = false;
        while (window.pollEvent(event)) {
            handled = true;
            if (event.type == sf::Event::Closed) {
                window.close();
                break;
            }
            if (event.type == sf::Event::MouseButtonPressed) {
                const std::optional<int> i = grid.pictureAt(event.mouseButton.x, event.mouseButton.y);
                if (i) {
                    window.close();
                    // The number in the file name counts from one: the third thumbnail saves as
                    // _3.jpg.
                    SaveViewerPicture(job, keyTime, *i + 1, pictures[*i]);
                    return;
                }
            } else if (event.type == sf::Event::GainedFocus) {
                LOG4CPLUS_DEBUG(logger, "The window gained focus.");
            } else if (event.type == sf::Event::LostFocus) {
                LOG4CPLUS_DEBUG(logger, "The window lost focus.");
            }
        }
        // Sleeps only when no event came, so a burst of events is handled at once, while an idle
        // window waits between checks.
        if (!handled)
            std::this_thread::sleep_for(std::chrono::milliseconds(ZOR::Timing::ms(kViewerPollMs)));
    }
    if (window.isOpen())
        window.close();
}

void PictureSaver::SaveViewerPicture(const SaveJob& job, ptime keyTime, int number, const ZOR::CAVFramePtr& picture)
{
    std::string why;
    std::vector<std::uint8_t> jpeg = picture
                                         ? SaveToFile::EncodeJpeg(picture->picture(), job.timeBaseNum, job.timeBaseDen, why)
                                         : std::vector<std::uint8_t>();
    if (jpeg.empty()) {
        LOG4CPLUS_WARN(job.logger, "no picture saved from the viewer: " << (picture ? why : "no picture"));
        return;
    }
    SaveToFile::Save(job.window, SaveToFile::PICTURE,
                     SaveToFile::SuggestedName(job.name, keyTime, "_" + std::to_string(number) + ".jpg"), jpeg.data(),
                     jpeg.size(), job.logger);
}

// ---- clip export ----------------------------------------------------------

bool PictureSaver::ExportAVI(const std::string& name, const boost::shared_ptr<AVIFileBuffer>& clip, std::int64_t bytes,
                             ptime clipStart, int clipSeconds)
{
    SaveJob job;
    // The clip is checked first, so a missing clip returns false without taking the slot.
    if (!clip || !beginSave("clip export", name, job))
        return false;
    // Example: a 30-second clip is suggested as the name, the time and (30-secs).avi.
    const std::string suggested =
        SaveToFile::SuggestedName(job.name, clipStart, "(" + std::to_string(clipSeconds) + "-secs).avi");
    detach("clip export", job, [job, clip, bytes, suggested]() { ExportThread(job, clip, bytes, suggested); });
    return true;
}

void PictureSaver::ExportThread(const SaveJob& job, const boost::shared_ptr<AVIFileBuffer>& clip, std::int64_t bytes,
                                const std::string& name)
{
    ZOR::ThreadName::setCurrent("CPlayer::Export()");
    const std::int64_t held = clip->available();
    // The count is held between zero and what the buffer holds: with 1000 bytes asked and 600
    // held, 600 are written; a negative count writes none.
    const std::size_t size = static_cast<std::size_t>(std::clamp<std::int64_t>(bytes, 0, held));
    SaveToFile::Save(job.window, SaveToFile::CLIP, name, reinterpret_cast<const std::uint8_t*>(clip->getBlock()), size,
                     job.logger);
}

}  // namespace ZOR_Player
