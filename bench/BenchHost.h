#pragma once
#include <string>
#include <utility>

#include "IDisplayHost.h"

// The plug-in as a display back-end sees it in the benchmarks: a library path
// beside the build's resource files (cursors and the like) and the page's
// playback mode.
class BenchHost : public ZOR_Player::IDisplayHost {
public:
    explicit BenchHost(std::string mode = "archive") : mode_(std::move(mode)) {}
    std::string getPluginPath() override { return LUMORRA_OUTPUT_RESOURCE_DIR "/npLumorra.so"; }
    std::string getMode() override { return mode_; }

private:
    std::string mode_;
};
