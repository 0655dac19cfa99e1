// Cuts a recording made by the ffmpeg tool into archive frames and prints what
// came out.
#include <cstdio>
#include <map>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ArchiveRecording.h"
#include "CArchiveFilter_V2.h"
#include "FilterFeeder.h"
#include "FrameworkLog.h"

int main(int argc, char** argv)
{
    ZOR::FrameworkLog::initialise();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RECORDING\n", argv[0]);
        return 2;
    }
    try {
        std::vector<ArchivePart> parts = ArchiveRecording::load(argv[1], 1700000000000LL);
        std::string stream = ArchiveRecording::stream(parts);
        CArchiveFilter_V2 filter("\r\n\r\n");
        FilterFeeder feed(filter);
        // The stream goes in as 16384-byte slices with a shorter last one, so the filter sees
        // input split at arbitrary points; for example, 40000 bytes arrive as 16384, 16384 and
        // 7232.
        for (std::size_t pos = 0; pos < stream.size(); pos += 16384)
            feed.add(stream.data() + pos, std::min<std::size_t>(16384, stream.size() - pos));
        feed.add("", 0);
        // std::map keeps its keys sorted, so the per-kind lines print in ascending kind order.
        std::map<int, int> kinds;
        for (const FramePtr& f : feed.frames)
            ++kinds[f->kind()];
        std::printf("%zu bytes of archive stream cut into %zu frames\n", stream.size(), feed.frames.size());
        for (const auto& [kind, count] : kinds)
            std::printf("  kind %d: %d frames\n", kind, count);
        // The times of the front and back frames are read only when at least one frame came out,
        // since front() and back() on an empty vector are undefined.
        if (!feed.frames.empty())
            std::printf("  first %s, last %s\n",
                        boost::posix_time::to_simple_string(feed.frames.front()->time()).c_str(),
                        boost::posix_time::to_simple_string(feed.frames.back()->time()).c_str());
    } catch (const std::exception& e) {
        // A load or cutting failure exits 1, and a missing recording argument exits 2.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
