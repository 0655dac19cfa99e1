// The codec table: the system's own names, extensions and content types of
// every CodecType, FFmpeg's codec of each, and the look-ups by each column.
#include <gtest/gtest.h>

#include "CodecTable.h"

TEST(CodecTable, EveryRow)
{
    const CodecTable::Row cases[] = {
        {CODEC_NONE, "UNKNOWN", ".txt", "unknown/unknown", AV_CODEC_ID_NONE, CodecTable::MEDIUM_NONE, false},
        {CODEC_JPEG, "JPEG", ".jpg", "image/jpeg", AV_CODEC_ID_NONE, CodecTable::MEDIUM_VIDEO, false},
        {CODEC_MJPEG, "MJPEG", ".vmj", "image/jpeg", AV_CODEC_ID_MJPEG, CodecTable::MEDIUM_VIDEO, true},
        {CODEC_MPEG4, "MPEG4", ".mpeg4", "image/mpeg4", AV_CODEC_ID_MPEG4, CodecTable::MEDIUM_VIDEO, true},
        {CODEC_H264, "H264", ".h264", "image/h264", AV_CODEC_ID_H264, CodecTable::MEDIUM_VIDEO, true},
        {CODEC_G711, "G711", ".G711", "audio/G711", AV_CODEC_ID_PCM_MULAW, CodecTable::MEDIUM_AUDIO, false},
        {CODEC_G726, "G726", ".G726", "audio/G726", AV_CODEC_ID_ADPCM_G726, CodecTable::MEDIUM_AUDIO, false},
        {CODEC_LPCM, "LPCM", ".LPCM", "audio/LPCM", AV_CODEC_ID_NONE, CodecTable::MEDIUM_AUDIO, false},
    };
    ASSERT_EQ(CodecTable::end() - CodecTable::begin(), static_cast<long>(std::size(cases)));
    for (const CodecTable::Row& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.type, &c - cases) << "the CodecType values 0 to 7, in this order";
        const CodecTable::Row& row = CodecTable::row(c.type);
        EXPECT_EQ(row.type, c.type);
        EXPECT_STREQ(row.name, c.name);
        EXPECT_STREQ(row.extension, c.extension);
        EXPECT_STREQ(row.contentType, c.contentType);
        EXPECT_EQ(row.codecId, c.codecId);
        EXPECT_EQ(row.medium, c.medium);
        EXPECT_EQ(row.played, c.played);
        // Every name finds its own row.
        ASSERT_TRUE(CodecTable::findName(c.name));
        EXPECT_EQ(CodecTable::findName(c.name)->type, c.type);
    }
}

TEST(CodecTable, LookUpsAndUnknowns)
{
    // A value that is no CodecType reads as the unknown row.
    for (int type : {-1, 8, 1000})
        EXPECT_EQ(CodecTable::row(type).type, CODEC_NONE) << type;

    // Names and content types compare exactly, case included.
    for (const char* name : {"jpeg", "h264", "Mpeg4", "", "H.264", "H264 "})
        EXPECT_EQ(CodecTable::findName(name), nullptr) << name;
    const std::pair<const char*, int> contentTypes[] = {
        {"image/jpeg", CODEC_JPEG},  // JPEG and MJPEG share it; the first row answers
        {"image/mpeg4", CODEC_MPEG4}, {"image/h264", CODEC_H264},   {"audio/G711", CODEC_G711},
        {"audio/G726", CODEC_G726},   {"audio/LPCM", CODEC_LPCM},   {"unknown/unknown", CODEC_NONE},
    };
    for (const auto& [text, type] : contentTypes) {
        ASSERT_TRUE(CodecTable::findContentType(text)) << text;
        EXPECT_EQ(CodecTable::findContentType(text)->type, type) << text;
    }
    for (const char* text : {"image/H264", "audio/g711", "", "image/jpeg ", "video/h264"})
        EXPECT_EQ(CodecTable::findContentType(text), nullptr) << text;

    // FFmpeg's codecs find their rows; none and the codecs the system does
    // not carry find nothing.
    const std::pair<AVCodecID, int> codecs[] = {{AV_CODEC_ID_MJPEG, CODEC_MJPEG},   {AV_CODEC_ID_MPEG4, CODEC_MPEG4},
                                                {AV_CODEC_ID_H264, CODEC_H264},     {AV_CODEC_ID_PCM_MULAW, CODEC_G711},
                                                {AV_CODEC_ID_ADPCM_G726, CODEC_G726}};
    for (const auto& [id, type] : codecs) {
        ASSERT_TRUE(CodecTable::findCodecId(id)) << id;
        EXPECT_EQ(CodecTable::findCodecId(id)->type, type) << id;
    }
    for (AVCodecID id : {AV_CODEC_ID_NONE, AV_CODEC_ID_HEVC, AV_CODEC_ID_PCM_ALAW, AV_CODEC_ID_PCM_S16LE})
        EXPECT_EQ(CodecTable::findCodecId(id), nullptr) << id;
}
