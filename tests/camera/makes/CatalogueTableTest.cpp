// The camera catalogue as one table: each family's rows give a holder as a
// page describes it and what its make must write into it.
#include <map>
#include <set>
#include <sstream>
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "BaseCameraDataHolder.h"
#include "CAudioFrameFilter.h"
#include "CH264Filter.h"
#include "CJPEGPlaybackFilter.h"
#include "CMJPEGFilter.h"
#include "CMPEG4Filter.h"
#include "CameraCatalogue.h"
#include "CatalogueRow.h"
#include "IAbstractCamera.h"

namespace {

// One family of rows: the name becomes the test's suffix, and the function is called afresh each
// time its rows are needed.
struct Family {
    const char* name;
    std::vector<CatalogueRow> (*rows)();
};

// Lets googletest print a Family parameter by its name rather than as raw bytes in failure
// messages.
void PrintTo(const Family& family, std::ostream* out)
{
    *out << family.name;
}

// The parameterized table test runs once per entry, and the coverage test merges the rows of both.
const Family kFamilies[] = {{"Http", &httpMakeRows}, {"Rtsp", &rtspMakeRows}};

// Only id, codec, channel, fps, resolution, audio and the app and stream names come from the row.
// Names, address, the four ports, the start time and the other arguments are fixed, so every
// family can write its expected requests out literally.
boost::shared_ptr<BaseCameraDataHolder> holderOf(const CatalogueRow& row)
{
    const boost::posix_time::ptime start = boost::posix_time::time_from_string("2012-03-04 05:06:07");
    return boost::make_shared<BaseCameraDataHolder>(
        "vault1", "site", "Camera7", row.id, "127.0.0.1", CatalogueRow::kAdminPort, CatalogueRow::kVideoPort,
        CatalogueRow::kAudioPort, CatalogueRow::kRestreamPort, "", "", row.codec, start, start, row.channel, row.fps,
        50, row.resolution, row.audio, 0, row.appName, row.streamName, 0, "000000000000");
}

// Maps a filter to its kind by dynamic_cast. A filter of any other class yields an out-of-range
// value equal to no enumerator, so it never matches a row's expectation.
FilterKind kindOf(const boost::shared_ptr<IFilter>& filter)
{
    if (!filter)
        return FilterKind::None;
    if (dynamic_cast<CJPEGPlaybackFilter*>(filter.get()))
        return FilterKind::JpegPlayback;
    if (dynamic_cast<CMJPEGFilter*>(filter.get()))
        return FilterKind::Mjpeg;
    if (dynamic_cast<CMPEG4Filter*>(filter.get()))
        return FilterKind::Mpeg4;
    if (dynamic_cast<CH264Filter*>(filter.get()))
        return FilterKind::H264;
    return static_cast<FilterKind>(-1);
}

// Text for SCOPED_TRACE so a failure names the row. App and stream names are added only when
// either is set.
std::string describe(const CatalogueRow& row)
{
    std::ostringstream text;
    text << "id " << row.id << " codec \"" << row.codec << "\" resolution \"" << row.resolution << "\" channel "
         << row.channel << " fps " << row.fps << " audio " << row.audio;
    if (!row.appName.empty() || !row.streamName.empty())
        text << " app \"" << row.appName << "\" stream \"" << row.streamName << "\"";
    return text.str();
}

// The five session commands every building row expects. The map is compared whole, so an extra,
// missing or differently worded command fails.
const std::map<std::string, std::string> kSessionCommands = {{"stop", "camera_stop?id="},
                                                             {"play", "camera_play?id="},
                                                             {"seek", "camera_seek?id="},
                                                             {"pause", "camera_pause?id="},
                                                             {"getFrames", "camera_getFrames?id="}};

class CatalogueTable : public ::testing::TestWithParam<Family> {};

TEST_P(CatalogueTable, EveryRowConfiguresItsHolderAsListed)
{
    // Rows are generated anew for each run. A family with no rows is reported as skipped rather
    // than passing silently.
    const std::vector<CatalogueRow> rows = GetParam().rows();
    if (rows.empty())
        GTEST_SKIP() << "no rows in this family";
    for (const CatalogueRow& row : rows) {
        SCOPED_TRACE(describe(row));
        auto holder = holderOf(row);
        // CreateCamera picks and runs the make for the row's id; everything checked below is what
        // that make wrote into the holder.
        holder->CreateCamera();
        EXPECT_EQ(holder->camera != nullptr, row.builds);
        // The demangled dynamic class of the built camera must equal the row's make name, e.g.
        // "ZavioCamera". Rows with an empty make skip this check.
        if (holder->camera && !row.make.empty()) {
            EXPECT_EQ(boost::core::demangle(typeid(*holder->camera).name()), row.make);
        }
        EXPECT_EQ(kindOf(holder->videoFilter), row.filter);
        EXPECT_EQ(dynamic_cast<CAudioFrameFilter*>(holder->audioFilter.get()) != nullptr, row.audioFilter);
        EXPECT_EQ(holder->setupRequest, row.setup);
        EXPECT_EQ(holder->streamRequest, row.stream);
        EXPECT_EQ(holder->closeRequest, row.close);
        EXPECT_EQ(holder->videoPort, row.videoPort);
        // kSameFps (-1000) means the fps must stay as given. Otherwise the row's fpsAfter is
        // expected, e.g. the P4000 MJPEG row given fps -5 expects 1.
        EXPECT_EQ(holder->resolution->fps, row.fpsAfter == CatalogueRow::kSameFps ? row.fps : row.fpsAfter);
        // A row that builds nothing is checked only for no commands. Protocol, transport and
        // delimiter are not compared for it.
        if (!row.builds) {
            EXPECT_TRUE(holder->commands.empty());
            continue;
        }
        EXPECT_EQ(holder->protocol, row.protocol);
        EXPECT_EQ(holder->transport, row.transport);
        EXPECT_EQ(holder->headerDelimiter, row.delimiter);
        EXPECT_EQ(holder->commands, kSessionCommands);
    }
}

// The name generator turns the family names into the suffixes /Http and /Rtsp of the test names.
INSTANTIATE_TEST_SUITE_P(Makes, CatalogueTable, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// Every camera make this build has is a row of some family, with every codec
// from 0 to 4.
TEST(CatalogueTableRows, CoverEveryBuiltCameraMakeAndCodec)
{
    // Every codec seen for each id across all families. An id seen in no row gets an empty set
    // when looked up below, so each of its codecs is reported missing.
    std::map<int, std::set<std::string>> codecsById;
    for (const Family& family : kFamilies)
        for (const CatalogueRow& row : family.rows())
            codecsById[row.id].insert(row.codec);
    const std::set<std::string> codecs = {"UNKNOWN", "JPEG", "MJPEG", "MPEG4", "H264"};
    // Entries without a build function and ids in the archive range are not required to have rows.
    for (const CameraCatalogue::Entry* e = CameraCatalogue::begin(); e != CameraCatalogue::end(); ++e) {
        if (!e->build || CameraCatalogue::rangeOf(e->id) == CameraCatalogue::RANGE_ARCHIVE)
            continue;
        SCOPED_TRACE(e->className);
        for (const std::string& codec : codecs)
            EXPECT_TRUE(codecsById[e->id].count(codec)) << "no row for id " << e->id << " codec " << codec;
    }
}

// A make whose holder is gone configures nothing and does not fail.
TEST(CatalogueTableRows, MakeOfAHolderGoneDoesNothing)
{
    // Builds each make directly from the catalogue and drops the test's holder pointer before
    // Configure, so Configure and Command run after the test has released the holder the make was
    // built from.
    for (const CameraCatalogue::Entry* e = CameraCatalogue::begin(); e != CameraCatalogue::end(); ++e) {
        if (!e->build || CameraCatalogue::rangeOf(e->id) == CameraCatalogue::RANGE_ARCHIVE)
            continue;
        SCOPED_TRACE(e->className);
        CatalogueRow row;
        row.id = e->id;
        row.codec = "H264";
        auto holder = holderOf(row);
        boost::shared_ptr<IAbstractCamera> make = e->build(holder);
        holder.reset();
        make->Configure();
        // Command with a null first argument and empty others must return false instead of
        // failing.
        EXPECT_FALSE(make->Command(nullptr, {}, {}, {}));
    }
}

}  // namespace
