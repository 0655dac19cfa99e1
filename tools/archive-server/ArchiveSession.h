#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "RecordingLibrary.h"

// One session of the archive server: an archive session plays its recording
// once from a position and ends with the end-of-recording part; a live
// session repeats it for ever with times on the wall clock.
class ArchiveSession {
public:
    enum class State { Connected, Playing, Paused, Stopped };

    // The next part to send.
    struct Next {
        const ArchivePart* part = nullptr;  // null: the recording has ended
        std::int64_t timeMs = 0;             // Content-Time (or the end time)
        std::int64_t nextMs = 0;             // Content-Next
        std::int64_t decodeMs = 0;           // pacing clock, continues across loops
        std::uint64_t generation = 0;        // hand back to advance()
    };

    // offsetMs: the time of the recording's start (archive) or of the first
    // pass (live), milliseconds since 1970.
    ArchiveSession(std::string id, bool live, std::shared_ptr<const RecordingLibrary::Recording> recording,
                   std::int64_t offsetMs);

    const std::string& id() const { return id_; }
    bool live() const { return live_; }
    State state() const { return state_; }
    void play();
    void pause();
    void stop();
    // Moves to the last key picture at or before the time (the first part when
    // none is earlier; in a recording without pictures, the last key part);
    // an archive session only.
    void seek(std::int64_t timeMs);
    // Changes whenever a seek moves the position.
    std::uint64_t generation() const { return generation_; }

    Next next() const;
    // Moves past the part next() gave, unless a seek moved the position since.
    void advance(const Next& sent);

private:
    std::string id_;
    bool live_;
    std::shared_ptr<const RecordingLibrary::Recording> recording_;
    std::int64_t offsetMs_;
    State state_ = State::Connected;
    std::uint64_t cursor_ = 0;  // parts sent from the position; counts on over loops when live
    std::uint64_t generation_ = 0;
};
