/*
 * Makes a recording once for each name in a folder. One mutex puts all callers in turn, and a file
 * that already exists is returned as it is. Otherwise ffmpeg writes to a temporary name for this
 * process, and that file is renamed into place only when ffmpeg succeeds.
 */
#include "RecordingCache.h"

#include <unistd.h>

#include <mutex>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "Process.h"

std::string RecordingCache::path(const std::string& folder, const std::string& name, const Options& options)
{
    // Shared by every folder and name, so this process never makes two recordings at the same
    // time.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const boost::filesystem::path dir(folder);
    boost::filesystem::create_directories(dir);
    const boost::filesystem::path file = dir / name;
    if (boost::filesystem::exists(file))
        return file.string();
    const std::string tmp = (dir / ("tmp-" + std::to_string(getpid()) + "-" + name)).string();
    // -y lets ffmpeg overwrite a temporary file left behind by an earlier failed call.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    const std::vector<std::string> more = options();
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(tmp);
    int status = 0;
    Platform::Process::run(args, status);
    // The final name stays absent after a failure, so a later call tries again.
    if (status != 0)
        throw std::runtime_error("ffmpeg could not make " + file.string());
    boost::filesystem::rename(tmp, file);
    return file.string();
}
