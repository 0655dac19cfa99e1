#pragma once

// The pause before the loader's next turn after turns that failed quickly (a
// camera that refuses the connection, answers "not found" or leaves nothing
// to fetch): kFirstMs after the first, twice the previous pause after each
// one more, at most kMostMs; a turn that delivered data starts over. No
// camera that refuses is asked again and again.
//
// Plain arithmetic for the loader thread; no lock.
class RetryBackOff {
public:
    // Nominal, in milliseconds (the loader scales them by ZOR::Timing).
    static constexpr long kFirstMs = 1000;
    static constexpr long kMostMs = 10000;

    // Another quick failure: the pause before the next turn.
    long failed();
    // Data came: the next failure pauses kFirstMs again.
    void delivered();

private:
    long next_ = kFirstMs;
};
