/*
 * Builds the archive server's request paths from the holder's names, codec and times,
 * percent-encoding each value, and sends them through a libcurl client prepared for the holder's
 * server. open sends the holder's set-up request and keeps the session id from the answer only
 * after sessionId accepts it. command puts the make's registered prefix before the id, and seek
 * adds the next time to it. Times go through timeText, so a fraction of a second is kept.
 */
#include "ArchiveRequest.h"

#include <memory>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "BaseCameraDataHolder.h"
#include "UrlText.h"

using ZOR::UrlText;

namespace {

// HTTP statuses from here on are failures.
constexpr long kFirstErrorStatus = 400;
// Used to split the fraction of a second off a time of day.
constexpr long kMicrosecondsPerSecond = 1000000;
// Control characters: those below space, and DEL.
constexpr unsigned char kFirstPrintable = 0x20;
// DEL, the only control character above space.
constexpr unsigned char kDelete = 0x7f;

// "&compname=" ... "&camname=" with the three names encoded.
std::string identity(const BaseCameraDataHolder& holder)
{
    // The leading "&" lets this follow other parameters; picture drops it.
    return "&compname=" + UrlText::encode(holder.compname) + "&camsite=" + UrlText::encode(holder.camsite) +
           "&camname=" + UrlText::encode(holder.camname);
}

}  // namespace

std::string ArchiveRequest::timeText(const boost::posix_time::ptime& time)
{
    // Special values such as not-a-date-time have no date or time parts, so Boost's own spelling
    // is returned.
    if (time.is_special())
        return boost::posix_time::to_iso_extended_string(time);
    // Whole seconds only, so Boost never formats the fraction itself; for example, 05:06:07.25
    // first becomes "2012-03-04T05:06:07".
    std::string text = boost::posix_time::to_iso_extended_string(
        boost::posix_time::ptime(time.date(), boost::posix_time::seconds(time.time_of_day().total_seconds())));
    // Here that fraction is 250000, and ".250000" is appended; a time on a whole second gets no
    // fraction.
    long fraction = static_cast<long>(time.time_of_day().total_microseconds() % kMicrosecondsPerSecond);
    if (fraction != 0) {
        char digits[16];
        std::snprintf(digits, sizeof digits, ".%06ld", fraction);
        text += digits;
    }
    return text;
}

std::string ArchiveRequest::openArchive(const BaseCameraDataHolder& holder, const boost::posix_time::ptime& start,
                                        const boost::posix_time::ptime& end)
{
    return "camera_V2?create=1" + identity(holder) + "&codec=" + UrlText::encode(holder.codecName) +
           "&start=" + UrlText::encode(timeText(start)) + "&stop=" + UrlText::encode(timeText(end));
}

std::string ArchiveRequest::openLive(const BaseCameraDataHolder& holder)
{
    return "live_connect?create=1&id=" + holder.uuidText() + identity(holder) +
           "&codec=" + UrlText::encode(holder.codecName);
}

std::string ArchiveRequest::picture(const BaseCameraDataHolder& holder, const boost::posix_time::ptime& start)
{
    // The path already ends in "?", so the identity's leading "&" is dropped.
    return "image?" + identity(holder).substr(1) + "&starttime=" + UrlText::encode(timeText(start));
}

std::string ArchiveRequest::clip(const BaseCameraDataHolder& holder)
{
    // The frame rate and GOP size come from the holder's resolution, and the range comes from its
    // timeRange.
    return "video_file?" + identity(holder) + "&codec=" + UrlText::encode(holder.codecName) +
           "&fps=" + std::to_string(holder.resolution->fps) + "&gopsize=" + std::to_string(holder.resolution->gopSize) +
           "&start=" + UrlText::encode(timeText(holder.timeRange.GetStart())) +
           "&stop=" + UrlText::encode(timeText(holder.timeRange.GetEnd()));
}

std::string ArchiveRequest::command(const BaseCameraDataHolder& holder, const std::string& name, const std::string& id)
{
    // Only the id is encoded; the prefix is sent as registered.
    return holder.GetCommand(name) + UrlText::encode(id);
}

std::string ArchiveRequest::seek(const BaseCameraDataHolder& holder, const std::string& id,
                                 const boost::posix_time::ptime& next)
{
    return command(holder, "seek", id) + "&next=" + UrlText::encode(timeText(next));
}

bool ArchiveRequest::sessionId(const char* body, std::size_t length, std::string& id, const char** refusal)
{
    // Cleared first, so every failure leaves id empty.
    id.clear();
    const char* ignored = nullptr;
    // Without a refusal pointer, the reasons go to a local and are dropped.
    const char*& why = refusal ? *refusal : ignored;
    why = nullptr;
    if (!body) {
        why = "the answer is empty";
        return false;
    }
    auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    std::size_t first = 0;
    // The trim covers ASCII white space only; for example, " ab12\r\n" becomes "ab12".
    while (first < length && space(static_cast<unsigned char>(body[first])))
        ++first;
    std::size_t last = length;
    while (last > first && space(static_cast<unsigned char>(body[last - 1])))
        --last;
    // A body that is empty or holds only white space is refused.
    if (last == first) {
        why = "the answer is empty";
        return false;
    }
    // The length is checked after trimming, so padding never counts against kMaxSessionId.
    if (last - first > kMaxSessionId) {
        why = "the id is too long";
        return false;
    }
    for (std::size_t i = first; i < last; ++i) {
        unsigned char c = static_cast<unsigned char>(body[i]);
        // Bytes from 0x80 up pass, so ids in UTF-8 are accepted.
        if (c < kFirstPrintable || c == kDelete) {
            why = "the id holds a control character";
            return false;
        }
    }
    id.assign(body + first, last - first);
    return true;
}

ZOR::CurlClientPtr ArchiveRequest::client(const BaseCameraDataHolder& holder, const std::string& logName, bool https,
                                          const std::string& certificates, const std::string& path,
                                          int connectTimeout, int totalTimeout)
{
    ZOR::CurlClientPtr client(new ZOR::CCurlClient(logName, https, certificates));
    client->setHost(holder.url, holder.adminPort);
    client->setCredentials(holder.username, holder.password);
    client->setTotalTimeout(totalTimeout);
    client->prepare("GET", path, connectTimeout);
    client->clearAbort();
    return client;
}

ArchiveRequest::Opened ArchiveRequest::open(const BaseCameraDataHolder& holder, const std::string& logName,
                                            bool https, const std::string& certificates,
                                            const ZOR::StopSignalPtr& signal)
{
    Opened opened;
    // Nothing is sent: code stays -1 and ok stays false.
    if (holder.setupRequest.empty())
        return opened;
    // Bounded by kConnectTimeout and kOpenTimeout, 30 s each.
    ZOR::CurlClientPtr c = client(holder, logName, https, certificates, holder.setupRequest, kConnectTimeout, kOpenTimeout);
    opened.code = c->perform(signal);
    opened.status = c->httpStatus();
    // A refusal that libcurl let through (it may, around authentication).
    if (opened.code != CURLE_OK || opened.status >= kFirstErrorStatus)
        return opened;
    int length = 0;
    // The body taken from the client is owned here and freed with delete[].
    std::unique_ptr<char[]> body(c->takeData(&length));
    // From here on, ok depends only on whether the body holds an acceptable id.
    opened.ok = sessionId(body.get(), static_cast<std::size_t>(length), opened.id, &opened.refusal);
    return opened;
}

int ArchiveRequest::send(const BaseCameraDataHolder& holder, const std::string& logName, bool https,
                         const std::string& certificates, const std::string& path, int connectTimeout,
                         int totalTimeout, const ZOR::StopSignalPtr& signal)
{
    // The client lives only for this call, and the result is libcurl's code alone; the HTTP status
    // is not checked.
    return client(holder, logName, https, certificates, path, connectTimeout, totalTimeout)->perform(signal);
}
