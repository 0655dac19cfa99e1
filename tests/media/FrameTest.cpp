/*
 * Checks Frame creation and Append bounds, and the states of StopSignal. Frame::Create is expected
 * to return a frame object for every requested size, including ones it cannot allocate; those get
 * no data block and size 0. Append only adds bytes while the current length plus the count stays
 * within size, so a refused append leaves the frame as it was. StopSignal starts not running,
 * Reset makes it running, and setting a state or calling Stop leaves it not running.
 */
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "Frame.h"
#include "StopSignal.h"

TEST(Frame, NewFrameDefaults)
{
    // Create(16) must leave room for 16 payload bytes plus Frame::kPadding bytes behind them,
    // which the loop at the end reads.
    FramePtr f = Frame::Create(16);
    ASSERT_TRUE(f->data());
    EXPECT_EQ(f->size(), 16);
    EXPECT_EQ(f->length(), 0);
    EXPECT_EQ(f->kind(), 0);
    EXPECT_EQ(f->type(), 2);
    EXPECT_TRUE(f->time().is_not_a_date_time());
    // The padding behind the payload is zeroed once, at creation.
    for (int i = 0; i < Frame::kPadding; ++i)
        EXPECT_EQ(f->data()[16 + i], 0) << i;
}

TEST(Frame, CreateSizes)
{
    struct Case {
        int size;
        bool block;
        int expectSize;
    } cases[] = {
        {0, true, 0},
        {1, true, 1},
        {-1, false, 0},
        {INT_MIN, false, 0},
        {INT_MAX, false, 0},                      // padded size overflows int
        {INT_MAX - Frame::kPadding + 1, false, 0},
    };
    // Every bad size still yields a frame, but with no block and size 0. For INT_MAX - kPadding +
    // 1, the size plus its padding is INT_MAX + 1, so it is refused just like INT_MAX.
    for (const Case& c : cases) {
        FramePtr f = Frame::Create(c.size);
        ASSERT_TRUE(f) << c.size;
        EXPECT_EQ(f->data() != nullptr, c.block) << c.size;
        EXPECT_EQ(f->size(), c.expectSize) << c.size;
        // The size-1 frame of the second case refuses the append too, because 3 > 1.
        f->Append("abc", 3);  // never writes without room
        EXPECT_EQ(f->length(), 0) << c.size;
    }
}

TEST(Frame, AppendLimits)
{
    const char bytes[] = "0123456789";
    FramePtr f = Frame::Create(8);
    f->Append(bytes, 0);
    EXPECT_EQ(f->length(), 0);
    f->Append(bytes, 5);
    EXPECT_EQ(f->length(), 5);
    f->Append(bytes, 4);  // 5 + 4 > 8: nothing
    EXPECT_EQ(f->length(), 5);
    // 5 + 3 = 8 is accepted, so a frame may be filled exactly to its size.
    f->Append(bytes + 5, 3);
    EXPECT_EQ(f->length(), 8);
    EXPECT_EQ(std::memcmp(f->data(), "01234567", 8), 0);
    // A full frame refuses even one byte, because 8 + 1 > 8.
    f->Append(bytes, 1);
    EXPECT_EQ(f->length(), 8);

    FramePtr whole = Frame::Create(10);
    whole->Append(bytes, -1);  // -1: exactly size bytes
    EXPECT_EQ(whole->length(), 10);
    // A zero-size frame takes a zero-length append without change.
    FramePtr empty = Frame::Create(0);
    empty->Append(bytes, 0);
    EXPECT_EQ(empty->length(), 0);
}

TEST(StopSignal, States)
{
    ZOR::StopSignal s;
    EXPECT_EQ(s.getState(), -30000);
    EXPECT_FALSE(s.isRunning());
    s.Reset();
    EXPECT_TRUE(s.isRunning());
    for (int state : {30001, 30002}) {
        s.setState(state);
        EXPECT_FALSE(s.isRunning());
        EXPECT_EQ(s.getState(), state);
    }
    s.Stop();
    EXPECT_EQ(s.getState(), 30003);
    EXPECT_FALSE(s.isRunning());
}
