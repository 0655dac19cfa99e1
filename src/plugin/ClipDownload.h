#pragma once
#include <cstddef>
#include <string>

#include <boost/shared_ptr.hpp>

#include "AVIFileBuffer.h"
#include "BaseCameraDataHolder.h"
#include "ClipBudget.h"

// Downloads one clip of the archive on the calling thread (the browser's, which
// it blocks), within the clip's budget: the clip buffer never grows past the
// budget's bytes, the transfer is stopped once the budget's time is up, and
// what came must be an AVI file ("RIFF", a size, "AVI ").
class ClipDownload {
public:
    struct Result {
        // The bytes that came; kept also when the clip is refused.
        boost::shared_ptr<AVIFileBuffer> clip;
        // The session's outcome (10011: the transfer completed).
        int outcome = -1;
        // A whole AVI clip came within the budget.
        bool complete = false;
        // Why not, for the log.
        std::string why;
    };

    // The AVI file's first 12 bytes: "RIFF", the size, "AVI ".
    static constexpr std::size_t kHeaderSize = 12;
    // Bytes of a refused answer that the log shows.
    static constexpr std::size_t kExcerptSize = 64;

    // holder: the clip's, configured for the archive server's clip request;
    // over HTTPS when https is set, trusting the bundle in the folder
    // certificates. Never throws for what the server does.
    static Result run(const HolderPtr& holder, bool https, const std::string& certificates,
                      const ClipBudget& budget);

    static bool isAvi(const char* bytes, std::size_t size);
    // The first kExcerptSize bytes as log text: printable ASCII as it is,
    // other bytes as \xNN, "..." when there were more.
    static std::string excerpt(const char* bytes, std::size_t size);
};
