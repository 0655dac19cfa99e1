/*
 * Keeps the codec rows in a constant array whose index is the CodecType, and answers look-ups by
 * type, name, content type and FFmpeg codec. Name, content-type and codec look-ups scan the rows
 * in order. Compile-time checks keep each row at its type's index and require one row per type.
 */
#include "CodecTable.h"

#include <array>
#include <utility>

namespace {

// Indexed by CodecType.
constexpr CodecTable::Row kRows[] = {
    {CODEC_NONE, "UNKNOWN", ".txt", "unknown/unknown", AV_CODEC_ID_NONE, CodecTable::MEDIUM_NONE, false},
    {CODEC_JPEG, "JPEG", ".jpg", "image/jpeg", AV_CODEC_ID_NONE, CodecTable::MEDIUM_VIDEO, false},
    {CODEC_MJPEG, "MJPEG", ".vmj", "image/jpeg", AV_CODEC_ID_MJPEG, CodecTable::MEDIUM_VIDEO, true},
    {CODEC_MPEG4, "MPEG4", ".mpeg4", "image/mpeg4", AV_CODEC_ID_MPEG4, CodecTable::MEDIUM_VIDEO, true},
    {CODEC_H264, "H264", ".h264", "image/h264", AV_CODEC_ID_H264, CodecTable::MEDIUM_VIDEO, true},
    {CODEC_G711, "G711", ".G711", "audio/G711", AV_CODEC_ID_PCM_MULAW, CodecTable::MEDIUM_AUDIO, false},
    {CODEC_G726, "G726", ".G726", "audio/G726", AV_CODEC_ID_ADPCM_G726, CodecTable::MEDIUM_AUDIO, false},
    {CODEC_LPCM, "LPCM", ".LPCM", "audio/LPCM", AV_CODEC_ID_NONE, CodecTable::MEDIUM_AUDIO, false},
};

constexpr int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);

// Evaluated at compile time: row() indexes kRows directly by type, so a row out of order would
// return the wrong codec. The check makes that a build error instead.
constexpr bool indexedByType()
{
    for (int i = 0; i < kRowCount; ++i)
        if (kRows[i].type != i)
            return false;
    return true;
}
static_assert(indexedByType(), "each row stands at the index of its CodecType");
// A CodecType added without a row, or a row without a type, also stops the build.
static_assert(kRowCount == CODEC_LPCM + 1, "one row per CodecType");

// The content types with their lengths, for the archive filter's look-up of
// every part it cuts.
template <std::size_t... I>
constexpr std::array<std::string_view, kRowCount> contentTypes(std::index_sequence<I...>)
{
    // Building the views once lets each content-type look-up compare lengths first instead of
    // measuring every row's C string again.
    return {std::string_view(kRows[I].contentType)...};
}
constexpr std::array<std::string_view, kRowCount> kContentTypes =
    contentTypes(std::make_index_sequence<kRowCount>());

}  // namespace

const CodecTable::Row& CodecTable::row(int type)
{
    // Any out-of-range value, such as -1 or 8, gets the unknown row instead of reading past the
    // array.
    return type >= 0 && type < kRowCount ? kRows[type] : kRows[CODEC_NONE];
}

const CodecTable::Row* CodecTable::findName(const std::string& name)
{
    for (const Row* r = begin(); r != end(); ++r)
        if (name == r->name)
            return r;
    return nullptr;
}

const CodecTable::Row* CodecTable::findContentType(std::string_view contentType)
{
    // Rows are scanned in index order, so "image/jpeg" matches JPEG at index 1 before MJPEG at
    // index 2.
    for (int type = 0; type < kRowCount; ++type)
        if (contentType == kContentTypes[type])
            return &kRows[type];
    return nullptr;
}

const CodecTable::Row* CodecTable::findCodecId(AVCodecID codecId)
{
    // Several rows carry AV_CODEC_ID_NONE, so without this guard the scan would return the UNKNOWN
    // row.
    if (codecId == AV_CODEC_ID_NONE)
        return nullptr;
    for (const Row* r = begin(); r != end(); ++r)
        if (r->codecId == codecId)
            return r;
    return nullptr;
}

const CodecTable::Row* CodecTable::begin()
{
    return kRows;
}

const CodecTable::Row* CodecTable::end()
{
    return kRows + kRowCount;
}
