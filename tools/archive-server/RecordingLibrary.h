#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ArchiveRecording.h"

// The recordings of one folder, chosen by name: a file whose name or name
// without extension equals the name (compared exactly; names never become
// paths), or, when the folder holds exactly one recording, that one.
class RecordingLibrary {
public:
    // A loaded recording; part times count from 0 at its start.
    struct Recording {
        std::string path;
        std::vector<ArchivePart> parts;
        std::int64_t periodMs = 0;  // length of one pass, for a stream that loops
    };

    explicit RecordingLibrary(std::string folder);

    // The file for the first of the names that selects one; empty when none.
    std::string find(const std::vector<std::string>& names) const;
    // The loaded recording for the names (cached); null when none is found or
    // it cannot be read.
    std::shared_ptr<const Recording> load(const std::vector<std::string>& names);

private:
    std::string folder_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Recording>> cache_;
};
