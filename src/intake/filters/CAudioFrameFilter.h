#pragma once
#include "IFilter.h"

// Wraps each offered block of audio whole into one Frame of G.726 audio
// (type 6, kind 10), timed by the block's capture time. A block announced by
// expectAudioConfiguration becomes a configuration frame (kind 12) instead.
//
// Called only from the add-data operation of the audio buffer that holds it, on
// the thread that feeds that buffer; no lock.
class CAudioFrameFilter : public IFilter {
public:
    // option: the holder's filter option, kept but not otherwise used.
    explicit CAudioFrameFilter(int option);

    boost::shared_ptr<Frame> process(const char* bytes, int count, int& consumed, timeval time) override;
    void expectAudioConfiguration() override { configurationNext_ = true; }

private:
    [[maybe_unused]] int option_;
    bool configurationNext_ = false;
};
