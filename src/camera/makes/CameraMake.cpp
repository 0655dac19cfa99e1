/*
 * Helpers shared by the camera makes. sizeFor turns a quality word into a make's size, and fill
 * expands request patterns. filterFor picks a stream filter by codec. configure clears the
 * holder's requests and filter, applies the first table row matching the holder's codec and
 * registers the session commands.
 */
#include "CameraMake.h"

#include <cassert>
#include <utility>

#include "ArchiveMake.h"
#include "BaseCameraDataHolder.h"
#include "CH264Filter.h"
#include "CJPEGPlaybackFilter.h"
#include "CMJPEGFilter.h"
#include "CMPEG4Filter.h"
#include "Codes.h"
#include "UrlText.h"

std::string CameraMake::sizeFor(const std::string& resolutionText, const QualityWords& words)
{
    // The match is exact and case-sensitive, so "Low" falls to other. For example, the Axis row
    // gives "1280x960" for "mega".
    const std::pair<const char*, const char*> byWord[] = {
        {"low", words.low}, {"medium", words.medium}, {"high", words.high}, {"mega", words.mega}};
    for (const auto& [word, size] : byWord)
        if (resolutionText == word)
            return size;
    return words.other;
}

std::string CameraMake::fill(const char* pattern, const Values& values)
{
    // A null pattern gives an empty string, so a null request in a row leaves that request empty.
    if (!pattern)
        return std::string();
    const std::pair<const char*, std::string> names[] = {{"{channel}", std::to_string(values.channel)},
                                                         {"{fps}", std::to_string(values.fps)},
                                                         {"{size}", values.size},
                                                         {"{delay}", std::to_string(values.delay)}};
    std::string text(pattern);
    std::string out;
    std::size_t at = 0;
    // Scans left to right. At a placeholder such as "{channel}", at jumps nine characters and the
    // encoded value is appended; any other byte is copied as is.
    while (at < text.size()) {
        bool replaced = false;
        for (const auto& [name, value] : names) {
            // compare clamps the length to what remains, so a placeholder cut short at the end
            // simply fails to match and is copied byte by byte.
            if (text.compare(at, std::char_traits<char>::length(name), name) == 0) {
                // Inserted text is never rescanned, so a value containing "{fps}" stays literal.
                out += ZOR::UrlText::encode(value);
                at += std::char_traits<char>::length(name);
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

boost::shared_ptr<IFilter> CameraMake::filterFor(const BaseCameraDataHolder& holder)
{
    switch (holder.codecType) {
    case CODEC_JPEG:
        return boost::shared_ptr<IFilter>(new CJPEGPlaybackFilter());
    case CODEC_MJPEG:
        return boost::shared_ptr<IFilter>(new CMJPEGFilter(holder.headerDelimiter.c_str()));
    case CODEC_MPEG4:
        return boost::shared_ptr<IFilter>(new CMPEG4Filter(holder.filterOption));
    case CODEC_H264:
        return boost::shared_ptr<IFilter>(new CH264Filter(holder.filterOption));
    default:
        // For any other codec the filter is null, and configure's assert rejects a row for such a
        // codec in debug builds.
        return boost::shared_ptr<IFilter>();
    }
}

void CameraMake::configure(BaseCameraDataHolder& holder, const Requests& rows, const Values& values)
{
    // Cleared first, so a codec without a row keeps no requests or filter from an earlier
    // configuration.
    holder.setupRequest.clear();
    holder.streamRequest.clear();
    holder.closeRequest.clear();
    holder.videoFilter.reset();
    for (const RequestRow& row : rows) {
        // The first row whose codec matches wins, and any later row for the same codec is ignored.
        if (row.codecType != holder.codecType)
            continue;
        boost::shared_ptr<IFilter> filter = filterFor(holder);
        assert(filter.get() && "fptr");
        holder.videoFilter = filter;
        holder.setupRequest = fill(row.setup, values);
        holder.streamRequest = fill(row.stream, values);
        // Only JPEG moves to the admin port; other codecs keep the holder's existing video port.
        if (holder.codecType == CODEC_JPEG)
            holder.videoPort = holder.adminPort;
        break;
    }
    // Registered even when no row matched.
    addSessionCommands(holder);
}

void CameraMake::addSessionCommands(BaseCameraDataHolder& holder)
{
    // The same prefixes as the archive server's own session.
    ArchiveMake::addCommands(holder, ArchiveMake::archiveCommands());
}
