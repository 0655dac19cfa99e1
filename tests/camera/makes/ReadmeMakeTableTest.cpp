// The README's table of camera makes is the catalogue as it builds: each
// make meets each video codec with sound asked for, and what it asks the
// camera for must stand in the README row for row.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "BaseCameraDataHolder.h"
#include "CameraCatalogue.h"

namespace {

const char* const kBegin = "<!-- camera makes: begin -->";
const char* const kEnd = "<!-- camera makes: end -->";
const char* const kCodecs[] = {"JPEG", "MJPEG", "MPEG4", "H264"};

// The cell of what the make asks for: the request path or the RTSP path, or
// why nothing is asked.
std::string asked(const BaseCameraDataHolder& holder)
{
    if (!holder.videoFilter)
        return "nothing: no filter for the codec";
    if (holder.protocol.size() > 5 && holder.protocol.compare(holder.protocol.size() - 5, 5, "_PUSH") == 0)
        return "nothing: a push camera";
    if (holder.streamRequest.empty())
        return "nothing: no stream request";
    std::string request = holder.streamRequest;
    // The rows are written for a camera at HOST, video port PORT.
    const std::string host = holder.url;
    for (std::size_t at = request.find(host); at != std::string::npos; at = request.find(host))
        request.replace(at, host.size(), "HOST");
    const std::string port = std::to_string(holder.videoPort);
    for (std::size_t at = request.find(":" + port); at != std::string::npos; at = request.find(":" + port))
        request.replace(at + 1, port.size(), "PORT");
    for (char& c : request)
        if (c == '|')
            c = '/';
    return "`" + request + "`";
}

// The table's rows, one per camera make and video codec.
std::vector<std::string> generatedRows()
{
    std::vector<std::string> rows;
    const boost::posix_time::ptime start = boost::posix_time::time_from_string("2012-03-04 05:06:07");
    for (const CameraCatalogue::Entry* e = CameraCatalogue::begin(); e != CameraCatalogue::end(); ++e) {
        if (CameraCatalogue::rangeOf(e->id) == CameraCatalogue::RANGE_ARCHIVE || !e->build)
            continue;
        for (const char* codec : kCodecs) {
            auto holder = boost::make_shared<BaseCameraDataHolder>(
                "site-computer", "site", "7", e->id, "192.0.2.10", 80, 8081, 554, 9003, "", "", codec, start, start, 1,
                25, 50, "704x480", 1, 1, "live", "1.stream", 0, "000000000000");
            holder->CreateCamera();
            std::ostringstream row;
            row << "| " << e->id << " | " << e->className << " | " << codec << " | "
                << (asked(*holder).rfind("nothing", 0) == 0 ? "-" : holder->protocol) << " | " << asked(*holder) << " | "
                << (holder->audioFilter ? "yes" : "no") << " |";
            rows.push_back(row.str());
        }
    }
    return rows;
}

std::vector<std::string> readmeRows()
{
    std::ifstream in(LUMORRA_README);
    std::vector<std::string> rows;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == kBegin)
            inside = true;
        else if (line == kEnd)
            inside = false;
        else if (inside && line.rfind("| ", 0) == 0 && line.find("---") == std::string::npos &&
                 line.rfind("| type", 0) != 0)
            rows.push_back(line);
    }
    return rows;
}

}  // namespace

TEST(ReadmeMakeTable, EveryMakeAndCodecIsListedAsItBuilds)
{
    const std::vector<std::string> expected = generatedRows();
    const std::vector<std::string> listed = readmeRows();
    std::string table;
    for (const std::string& row : expected)
        table += row + "\n";
    EXPECT_EQ(listed, expected) << "the README's camera table between \"" << kBegin << "\" and \"" << kEnd
                                << "\" should read:\n" << table;
}
