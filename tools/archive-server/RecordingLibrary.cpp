/*
 * Resolves names to files in one folder and loads each file once. The parsed parts are cached by
 * path under a mutex, so sessions share a single Recording. find() lists the visible regular files
 * sorted by path. It tries each name in order against a file's full name, then its stem, and falls
 * back to the only file. load() also derives the period that live sessions loop with.
 */
#include "RecordingLibrary.h"

#include <algorithm>
#include <stdexcept>

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

RecordingLibrary::RecordingLibrary(std::string folder) : folder_(std::move(folder)) {}

std::string RecordingLibrary::find(const std::vector<std::string>& names) const
{
    std::vector<fs::path> files;
    boost::system::error_code ec;
    // A listing error ends the scan quietly, so an unreadable folder yields no files.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (fs::is_regular_file(p, ec) && !p.filename().string().empty() && p.filename().string()[0] != '.')
            files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        for (const fs::path& p : files)
            if (p.filename().string() == name || p.stem().string() == name)
                return p.string();
    }
    // The single-file fallback applies only when no name matched.
    return files.size() == 1 ? files.front().string() : std::string();
}

std::shared_ptr<const RecordingLibrary::Recording> RecordingLibrary::load(const std::vector<std::string>& names)
{
    const std::string path = find(names);
    if (path.empty())
        return nullptr;
    // The lock is taken after find(), so the folder scan runs unlocked. The cache is keyed by the
    // resolved path.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(path);
    if (it != cache_.end())
        return it->second;
    auto recording = std::make_shared<Recording>();
    recording->path = path;
    try {
        recording->parts = ArchiveRecording::load(path, 0);
    } catch (const std::exception&) {
        // Unreadable and empty files are not cached, so each later load tries again.
        return nullptr;
    }
    if (recording->parts.empty())
        return nullptr;
    std::int64_t first = recording->parts.front().decodeMs;
    std::int64_t last = first;
    for (const ArchivePart& p : recording->parts) {
        first = std::min(first, p.decodeMs);
        last = std::max(last, p.decodeMs);
    }
    const std::int64_t count = static_cast<std::int64_t>(recording->parts.size());
    // The period is the span plus one average gap. Example: decode times 0 to 1000 over 26 parts
    // give 1000 + 40 = 1040. A single part gives 40. The period is never below 1.
    recording->periodMs = std::max<std::int64_t>(1, last - first + (count > 1 ? (last - first) / (count - 1) : 40));
    cache_[path] = recording;
    return recording;
}
