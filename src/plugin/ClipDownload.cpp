/*
 * Downloads one archive clip into an AVIFileBuffer sized by a ClipBudget. A Deadline helper thread
 * stops the HTTP session once the budget's time runs out. run connects, plays and blocks in
 * GetFrames, then gives the first failing check among expiry, overflow, incomplete outcome and
 * non-AVI header as the reason, and otherwise marks the clip complete. isAvi and excerpt check and
 * show the bytes received.
 */
#include "ClipDownload.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/make_shared.hpp>

#include "Codes.h"
#include "HTTPCamera.h"
#include "Timing.h"

namespace {

// Calls onExpiry on a thread of its own once the time is up, unless it is
// destroyed first; the destructor waits for that thread.
class Deadline {
public:
    Deadline(std::chrono::milliseconds time, std::function<void()> onExpiry)
    {
        // The wait ends early once the destructor sets done_. expired_ is set under the lock, and
        // the lock is dropped before onExpiry so that expired() and the destructor are not held up
        // while it runs.
        thread_ = std::thread([this, time, onExpiry = std::move(onExpiry)] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_for(lock, time, [this] { return done_; }))
                return;
            expired_ = true;
            lock.unlock();
            onExpiry();
        });
    }
    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        // After the join, onExpiry has either finished or will never run, so the session is not
        // stopped once the Deadline is gone.
        thread_.join();
    }
    bool expired()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return expired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool expired_ = false;
    std::thread thread_;
};

}  // namespace

bool ClipDownload::isAvi(const char* bytes, std::size_t size)
{
    // The size field, bytes 4 to 7, is not checked.
    return bytes && size >= kHeaderSize && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "AVI ", 4) == 0;
}

std::string ClipDownload::excerpt(const char* bytes, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; bytes && i < size && i < kExcerptSize; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped as well, so received text such as "\x41" cannot pass for an
        // escape; a newline becomes "\x0a".
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    if (size > kExcerptSize)
        text += "...";
    return text;
}

ClipDownload::Result ClipDownload::run(const HolderPtr& holder, bool https, const std::string& certificates,
                                       const ClipBudget& budget)
{
    Result result;
    result.clip = boost::make_shared<AVIFileBuffer>(budget.initialBytes, budget.boundBytes);
    auto session = boost::make_shared<HTTPCamera>(holder, https, certificates);
    session->ResetStopSignals();
    const std::chrono::milliseconds time(ZOR::Timing::ms(static_cast<long>(budget.timeMs)));
    bool expired = false;
    // If Connect fails, there is no deadline and outcome stays -1, so the reason reports an ending
    // with -1 unless the buffer overflowed.
    if (session->Connect(result.clip)) {
        // The session's stop ends the transfer in flight; GetFrames then answers.
        Deadline deadline(time, [session] { session->Stop(); });
        session->Play();
        result.outcome = session->GetFrames();
        // Read before the block ends and the Deadline's destructor joins its thread.
        expired = deadline.expired();
    }
    const AVIFileBuffer& clip = *result.clip;
    const std::size_t bytes = static_cast<std::size_t>(result.clip->available());
    // Expiry is checked first because a stopped transfer also ends incomplete, and overflow before
    // the outcome for the same reason.
    if (expired) {
        result.why = "the download took longer than the " + std::to_string(time.count()) + " ms a clip of " +
                     std::to_string(budget.seconds) + " s may take (" + std::to_string(bytes) + " bytes came)";
    } else if (clip.overflowed()) {
        result.why = "the server sent more than the " + std::to_string(clip.bound()) + " bytes a clip of " +
                     std::to_string(budget.seconds) + " s may hold";
    } else if (result.outcome != RESULT_COMPLETE) {
        result.why = "the transfer ended with " + std::to_string(result.outcome) + " after " + std::to_string(bytes) +
                     " bytes";
    } else if (!isAvi(result.clip->getBlock(), bytes)) {
        result.why = "the server's answer is not an AVI file: " + std::to_string(bytes) + " bytes beginning \"" +
                     excerpt(result.clip->getBlock(), bytes) + "\"";
    } else {
        result.complete = true;
    }
    return result;
}
