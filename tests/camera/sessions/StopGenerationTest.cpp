// The unit that keeps a session's stop from being undone: what an operation
// that began before a stop may still do, and how a stop ends a request in
// flight, a rest and a drain.
#include <chrono>
#include <future>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "CCurlClient.h"
#include "LoopbackPeer.h"
#include "Poll.h"
#include "StopGeneration.h"
#include "Timing.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A GET of /held on the peer.
ZOR::CurlClientPtr heldRequest(const LoopbackPeer& peer)
{
    ZOR::CurlClientPtr client = boost::make_shared<ZOR::CCurlClient>("StopGenerationTest", false, "");
    client->setHost("127.0.0.1", peer.port());
    client->prepare("GET", "held", 30);
    return client;
}

class StopGenerationTest : public ::testing::Test {
protected:
    void SetUp() override { ZOR::Timing::set(1.0); }
};

}  // namespace

// After a stop, nothing that began before it sets a state, enlists a request
// or sends one, and the state reads as stopped to it; an operation that began
// after the stop may settle again.
TEST_F(StopGenerationTest, WhatBeganBeforeAStopCannotUndoIt)
{
    StopGeneration generation;
    generation.setState(SESSION_CONNECTED);
    const StopGeneration::Snapshot before = generation.snapshot();
    EXPECT_EQ(before.state, SESSION_CONNECTED);
    EXPECT_TRUE(generation.settle(before, SESSION_PLAYING));
    EXPECT_EQ(generation.stateSince(before), SESSION_PLAYING);
    {
        StopGeneration::Held held(generation);
        held.setId("s1");
        held.stop();
        EXPECT_TRUE(held.stoppedSince(before));
        EXPECT_EQ(held.state(), SESSION_STOPPED);
    }
    for (int state : {SESSION_PLAYING, SESSION_PAUSED, SESSION_NO_CONNECTION}) {
        EXPECT_FALSE(generation.settle(before, state)) << state;
        EXPECT_EQ(generation.state(), SESSION_STOPPED);
    }
    LoopbackPeer peer([](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) { w.write(LoopbackPeer::answer(200, "")); });
    ZOR::CurlClientPtr client = heldRequest(peer);
    EXPECT_FALSE(generation.enlist(client, before));
    EXPECT_EQ(generation.perform(client, before, ZOR::StopSignalPtr()), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(peer.requests().empty()) << "nothing was sent";

    // A snapshot taken after the stop is not held back by it, but a stopped
    // session stays stopped until its state is set anew (a connect).
    const StopGeneration::Snapshot after = generation.snapshot();
    EXPECT_EQ(after.id, "s1");
    EXPECT_EQ(generation.stateSince(after), SESSION_STOPPED);
    EXPECT_FALSE(generation.settle(after, SESSION_PLAYING)) << "a stopped session stays stopped";
    generation.setState(SESSION_CONNECTED);
    EXPECT_TRUE(generation.settle(after, SESSION_PLAYING));
    client.reset();
}

// A stop from another thread aborts a request in flight, wakes a rest, and
// a drain returns as soon as the aborted request is discharged; with a
// request that never ends, the drain gives up at its bound.
TEST_F(StopGenerationTest, AStopEndsRequestsRestsAndDrainsInTime)
{
    LoopbackPeer peer([](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) { w.pause(60000); });
    StopGeneration generation;
    const StopGeneration::Snapshot from = generation.snapshot();
    ZOR::CurlClientPtr client = heldRequest(peer);
    std::future<int> request =
        std::async(std::launch::async, [&] { return generation.perform(client, from, ZOR::StopSignalPtr()); });
    std::future<double> rest = std::async(std::launch::async, [&] {
        const Clock::time_point start = Clock::now();
        generation.rest(60000, from);
        return secondsSince(start);
    });
    ASSERT_TRUE(Poll::until([&] { return !peer.requests().empty(); }));
    ASSERT_EQ(peer.requests().size(), 1u);
    ASSERT_EQ(request.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

    const Clock::time_point stop = Clock::now();
    {
        StopGeneration::Held held(generation);
        held.stop();
        held.drain(10000);
    }
    const double drained = secondsSince(stop);
    ASSERT_EQ(request.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(request.get(), CURLE_ABORTED_BY_CALLBACK);
    ASSERT_EQ(rest.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const double rested = rest.get();
    std::fprintf(stderr, "stop to drained %.3f s; the rest woke after %.3f s\n", drained, rested);
    // The abort ends a transfer within ZOR::CCurlClient::kAbortLatency; the
    // margins are for a loaded machine.
    EXPECT_LT(drained, 2.0);
    EXPECT_LT(rested, 30.0);

    // A request enlisted by hand and never discharged: the drain ends at its bound.
    const StopGeneration::Snapshot next = generation.snapshot();
    ZOR::CurlClientPtr stuck = heldRequest(peer);
    ASSERT_TRUE(generation.enlist(stuck, next));
    const Clock::time_point bounded = Clock::now();
    {
        StopGeneration::Held held(generation);
        held.drain(300);
    }
    const double waited = secondsSince(bounded);
    EXPECT_GE(waited, 0.3);
    EXPECT_LT(waited, 5.0);
    generation.discharge(stuck);
}
