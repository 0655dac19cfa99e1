// The Gop buffer: filing and waiting for room, lookups, trimming, and the
// decode queue with its bound on pictures held.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "Codes.h"
#include "GopBuffer.h"
#include "GopTestOwner.h"
#include "PlayMode.h"
#include "PlayerTestSupport.h"
#include "Timing.h"

using namespace PlayerTestSupport;
using ZOR_Player::Gop;
using ZOR_Player::GopBuffer;
using ZOR_Player::GopPtr;
using ZOR_Player::PLAY_BACKWARD;
using ZOR_Player::PLAY_FORWARD;
using boost::posix_time::ptime;

namespace {

// A group whose key frame lies key ms after the start (not decodable).
GopPtr group(GopTestOwner& owner, int key, int bytes = 100)
{
    GopPtr gop(new Gop());
    gop->SetOwner(&owner);
    FramePtr f = Frame::Create(bytes);
    f->setKind(FRAME_KEY);
    f->setTime(owner.start + boost::posix_time::milliseconds(key));
    gop->SetKeyFrame(f);
    return gop;
}

struct Fixture {
    GopTestOwner owner{0, timeOf(kStartMs)};
    GopBuffer buffer;
    explicit Fixture(int capacity) : buffer(25, 50, capacity) { owner.Own(buffer); }
    void fill(std::initializer_list<int> keys)
    {
        for (int k : keys)
            ASSERT_EQ(buffer.Add(k, group(owner, k)), 1);
    }
};

}  // namespace

TEST(GopBuffer, FullBufferWaitsThenRefusesAndStopRefusesAtOnce)
{
    Fixture f(4);
    f.fill({0, 1000, 2000, 3000});
    EXPECT_TRUE(f.buffer.IsFull());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f.buffer.Add(4000, group(f.owner, 4000)), -1);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(ZOR::Timing::ms(1000)));
    EXPECT_EQ(f.buffer.Count(), 4);

    // A stop during the wait refuses at once: the adder must return long
    // before its one-second wait would end.
    auto adder = std::async(std::launch::async, [&] { return f.buffer.Add(5000, group(f.owner, 5000)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto s0 = std::chrono::steady_clock::now();
    f.buffer.Stop();
    EXPECT_EQ(adder.get(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - s0, std::chrono::milliseconds(ZOR::Timing::ms(1000)));
}

TEST(GopBuffer, EncodedBytesBudgetCountsAsFull)
{
    Fixture f(100);
    f.buffer.SetBudgets(GopBuffer::kDefaultDecodedBudget, 250);
    f.fill({0, 1000, 2000});
    EXPECT_TRUE(f.buffer.IsFull());
    EXPECT_EQ(f.buffer.EncodedBytes(), 300u);
}

TEST(GopBuffer, LookupsAndRange)
{
    Fixture f(100);
    f.fill({0, 1000, 2000, 3000});
    struct {
        int ms, key;
    } cases[] = {{1500, 1000}, {1000, 1000}, {3500, -1}, {-1, 0}, {0, 0}, {2999, 2000}};
    for (auto c : cases) {
        GopPtr g = f.buffer.GetGopAt(c.ms);
        if (c.key < 0) {
            EXPECT_FALSE(g) << c.ms;
        } else {
            ASSERT_TRUE(g) << c.ms;
            EXPECT_EQ(g->KeyTime(), timeOf(kStartMs + c.key)) << c.ms;
        }
    }
    Fixture r(100);
    int first = 0, last = 0;
    r.buffer.GetRange(&first, &last);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
    for (int k = 0; k <= 9000; k += 1000)
        ASSERT_EQ(r.buffer.Add(k, group(r.owner, k)), 1);
    r.buffer.GetRange(&first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 9);
    EXPECT_TRUE(r.buffer.Has(9));
    EXPECT_FALSE(r.buffer.Has(10));
    EXPECT_FALSE(r.buffer.Has(-1));

    // Walking from group to group, both ways, and the ends.
    r.buffer.GetGopAt(0);
    EXPECT_TRUE(r.buffer.AtStart());
    EXPECT_EQ(r.buffer.PeekNext(PLAY_FORWARD)->KeyTime(), timeOf(kStartMs + 1000));
    EXPECT_FALSE(r.buffer.PeekNext(PLAY_BACKWARD));
    EXPECT_FALSE(r.buffer.NextInDirection(PLAY_BACKWARD));
    r.buffer.GetGopAt(9000);
    EXPECT_FALSE(r.buffer.NextInDirection(PLAY_FORWARD));
    EXPECT_EQ(r.buffer.NextInDirection(PLAY_BACKWARD)->KeyTime(), timeOf(kStartMs + 8000));

    // More is wanted near the end while the end is unknown, not once it is.
    EXPECT_TRUE(r.buffer.NeedsMoreForward(9500));
    EXPECT_FALSE(r.buffer.NeedsMoreForward(5000));
    r.owner.duration = 9500;
    EXPECT_FALSE(r.buffer.NeedsMoreForward(9500));
    EXPECT_TRUE(r.buffer.NeedsMoreBackward(500));
    EXPECT_FALSE(r.buffer.NeedsMoreBackward(1500));
}

// The group being built: playback begins on it while nothing is filed, and
// the walk forward goes on into it from the last group filed and back out of
// it. It counts in the range the page is shown, not in what a seek finds
// without a refill; once filed it is where it was. Playing it, forward play
// still trims the groups far behind.
TEST(GopBuffer, ForwardPlayGoesOnIntoTheGroupArriving)
{
    Fixture f(8);
    GopPtr arriving = group(f.owner, 7000);
    f.buffer.Arriving(7000, arriving);
    EXPECT_EQ(f.buffer.GetGopAt(-1), arriving);
    EXPECT_TRUE(f.buffer.AtStart());
    EXPECT_FALSE(f.buffer.PeekNext(PLAY_FORWARD));
    EXPECT_FALSE(f.buffer.PeekNext(PLAY_BACKWARD));
    int first = 0, last = 0;
    f.buffer.GetRange(&first, &last);
    EXPECT_EQ(std::make_pair(first, last), std::make_pair(-1, -1));

    f.fill({0, 1000, 2000, 3000, 4000, 5000, 6000});
    f.buffer.GetRange(&first, &last);
    EXPECT_EQ(std::make_pair(first, last), std::make_pair(0, 7));
    EXPECT_TRUE(f.buffer.Has(6));
    EXPECT_FALSE(f.buffer.Has(7));
    EXPECT_FALSE(f.buffer.GetGopAt(7000));
    f.buffer.GetGopAt(6000);
    EXPECT_EQ(f.buffer.PeekAhead(2, PLAY_FORWARD), std::vector<GopPtr>{arriving});
    EXPECT_EQ(f.buffer.NextInDirection(PLAY_FORWARD), arriving);
    EXPECT_FALSE(f.buffer.AtStart());
    EXPECT_FALSE(f.buffer.PeekNext(PLAY_FORWARD));
    // Onto it, past the 50 % mark (3000): the groups before the 25 % mark
    // (2000) went.
    EXPECT_EQ(f.buffer.Count(), 5);
    EXPECT_EQ(f.buffer.PeekNext(PLAY_BACKWARD)->KeyTime(), timeOf(kStartMs + 6000));

    ASSERT_EQ(f.buffer.Add(7000, arriving), 1);
    f.buffer.Arriving(8000, group(f.owner, 8000));
    EXPECT_EQ(f.buffer.PeekNext(PLAY_FORWARD)->KeyTime(), timeOf(kStartMs + 8000));
    EXPECT_EQ(f.buffer.NextInDirection(PLAY_BACKWARD)->KeyTime(), timeOf(kStartMs + 6000));
}

TEST(GopBuffer, TrimForwardDropsGroupsBeforeTheFirstMark)
{
    Fixture f(8);
    f.fill({0, 1000, 2000, 3000, 4000, 5000, 6000, 7000});
    f.buffer.GetGopAt(4000);
    EXPECT_TRUE(f.owner.Notifications().empty());
    f.buffer.NextInDirection(PLAY_FORWARD);  // onto 5000, past the 50 % mark (4000)
    EXPECT_EQ(f.owner.Notifications(), std::vector<int>{6});
    EXPECT_EQ(f.buffer.Count(), 6);  // 0 and 1000 dropped: before the 25 % mark (2000)
    int first = 0, last = 0;
    f.buffer.GetRange(&first, &last);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 7);
}

TEST(GopBuffer, DirectionChangeAfterATrimStaysConsistent)
{
    Fixture f(8);
    f.fill({0, 1000, 2000, 3000, 4000, 5000, 6000, 7000});
    f.buffer.GetGopAt(4000);
    f.buffer.NextInDirection(PLAY_FORWARD);  // forward trim: 2000..7000 left
    f.fill({8000, 9000});                    // refilled
    int steps = 0;
    while (f.buffer.NextInDirection(PLAY_BACKWARD))
        ++steps;
    EXPECT_TRUE(f.buffer.AtStart());
    EXPECT_GT(steps, 0);
    // Backward trimming dropped the far end and the range follows.
    int first = 0, last = 0;
    f.buffer.GetRange(&first, &last);
    EXPECT_EQ(first, 2);
    EXPECT_LT(last, 9);
    EXPECT_TRUE(f.buffer.GetGopAt(last * 1000));
    EXPECT_EQ(f.owner.Notifications().size(), 2u);
}

TEST(GopBuffer, QueueHoldsTenAndNeverTheSameGroupTwice)
{
    GopTestOwner owner(CODEC_H264, timeOf(kStartMs));
    auto all = groups(PlaybackRecording::frames(recording(shape(PlaybackRecording::H264)), kStartMs), &owner,
                      timeOf(kStartMs));
    ASSERT_FALSE(all.empty());
    GopBuffer buffer(25, 50, 100);
    owner.Own(buffer);
    // Eleven distinct groups without a decoder: ten queued, the eleventh dropped.
    std::vector<GopPtr> many;
    for (int i = 0; i < 11; ++i) {
        many.push_back(GopPtr(new Gop()));
        many.back()->SetOwner(&owner);
        many.back()->SetKeyFrame(all[0].second->KeyFrame());
        buffer.Queue(many.back());
    }
    buffer.Start();
    for (int i = 0; i < 400 && buffer.Decodes() < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(buffer.Decodes(), 10u);
    EXPECT_FALSE(many.back()->IsDecoded());

    // The same group queued three times is decoded once.
    const GopPtr g = all[1].second;
    buffer.Queue(g);
    buffer.Queue(g);
    buffer.Queue(g);
    for (int i = 0; i < 400 && !g->IsDecoded(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(buffer.Decodes(), 11u);
    buffer.Stop();
}

TEST(GopBuffer, DecodedPicturesStayBoundedOverDirectionChanges)
{
    PlaybackRecording::Shape s = shape(PlaybackRecording::H264);
    s.width = 320;
    s.height = 240;
    s.gop = 5;
    GopTestOwner owner(CODEC_H264, timeOf(kStartMs));
    auto all = groups(PlaybackRecording::frames(recording(s), kStartMs), &owner, timeOf(kStartMs));
    ASSERT_EQ(all.size(), 20u);
    GopBuffer buffer(25, 50, 100);
    owner.Own(buffer);
    buffer.Start();
    int most = 0;
    for (int change = 0; change < 20; ++change) {
        // Queue a run of groups in one direction, then turn round.
        for (int i = 0; i < 8; ++i) {
            const int at = change % 2 == 0 ? (change + i) % 20 : 19 - (change + i) % 20;
            buffer.Queue(all[static_cast<std::size_t>(at)].second);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        buffer.ClearQueue();
        int holding = 0;
        for (auto& [key, gop] : all)
            holding += gop->IsDecoded() ? 1 : 0;
        most = std::max(most, holding);
        EXPECT_LE(buffer.DecodedGroups(), GopBuffer::kDecodedGroups);
    }
    buffer.StopDecoder();
    int holding = 0;
    for (auto& [key, gop] : all)
        holding += gop->IsDecoded() ? 1 : 0;
    EXPECT_LE(holding, GopBuffer::kDecodedGroups);
    EXPECT_LE(most, GopBuffer::kDecodedGroups + 1);  // one may be decoding while counted
    buffer.Stop();

    // A byte budget of about three groups' pictures keeps three.
    GopBuffer tight(25, 50, 100);
    owner.Own(tight);
    tight.SetBudgets(3 * 5 * 320 * 240 * 3 / 2 + 1, GopBuffer::kDefaultEncodedBudget);
    tight.Start();
    for (int i = 0; i < 10; ++i)
        tight.Queue(all[static_cast<std::size_t>(i)].second);
    for (int i = 0; i < 400 && tight.Decodes() < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tight.StopDecoder();
    EXPECT_EQ(tight.DecodedGroups(), 3);
    EXPECT_LE(tight.DecodedBytes(), 3u * 5 * 320 * 240 * 3 / 2);
    tight.Stop();
}

namespace {

// Samples the bytes of pictures held by all groups each time the decoder keeps
// a picture: those the groups hold plus the pictures of the one decoding.
class SamplingOwner : public GopTestOwner {
public:
    using GopTestOwner::GopTestOwner;
    void PictureDecoded() override
    {
        GopTestOwner::PictureDecoded();
        if (onPicture)
            onPicture();
    }
    std::function<void()> onPicture;
};

}  // namespace

// A group whose pictures would exceed the decoded budget keeps the first ones
// that fit. Older groups let theirs go to make room while a group decodes, not
// after it, but never the group playing.
TEST(GopBuffer, DecodedBudgetHoldsWithinAGroupAndBetweenGroups)
{
    const std::size_t picture = 320 * 240 * 3 / 2;
    const std::size_t budget = 12 * picture;
    struct {
        const char* name;
        int gop;
        int groups;
        bool firstPlaying;  // the run thread's cursor on the first group
        std::size_t most;
        std::vector<int> holding;
    } cases[] = {
        {"groups of 25 pictures, the first playing", 25, 4, true, 2 * budget, {0, 3}},
        {"groups of 5 pictures", 5, 6, false, budget, {4, 5}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackRecording::Shape s = shape(PlaybackRecording::H264);
        s.width = 320;
        s.height = 240;
        s.gop = c.gop;
        SamplingOwner owner(CODEC_H264, timeOf(kStartMs));
        const auto frames = PlaybackRecording::frames(recording(s), kStartMs);
        const auto times = pictureTimes(frames);
        auto all = groups(frames, &owner, timeOf(kStartMs));
        ASSERT_GE(all.size(), static_cast<std::size_t>(c.groups));
        GopBuffer buffer(25, 50, 100);
        owner.Own(buffer);
        buffer.SetBudgets(budget, GopBuffer::kDefaultEncodedBudget);
        for (auto& [key, gop] : all)
            ASSERT_EQ(buffer.Add(key, gop), 1);
        if (c.firstPlaying)
            buffer.GetGopAt(0);
        std::atomic<int> decodingSince{0};
        std::atomic<std::size_t> most{0};
        owner.onPicture = [&] {
            std::size_t held = static_cast<std::size_t>(owner.decoded - decodingSince) * picture;
            for (auto& [key, gop] : all)
                held += gop->DecodedBytes();
            if (held > most)
                most = held;
        };
        buffer.Start();
        for (int i = 0; i < c.groups; ++i) {
            decodingSince = owner.decoded.load();
            buffer.Queue(all[static_cast<std::size_t>(i)].second);
            for (int wait = 0; wait < 1000 && buffer.Decodes() < static_cast<std::uint64_t>(i + 1); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(buffer.Decodes(), static_cast<std::uint64_t>(i + 1));
        }
        buffer.StopDecoder();
        EXPECT_LE(most, c.most);
        std::vector<int> holding;
        for (int i = 0; i < c.groups; ++i) {
            const GopPtr& gop = all[static_cast<std::size_t>(i)].second;
            if (!gop->IsDecoded())
                continue;
            holding.push_back(i);
            // The first pictures of the group, as many as fit.
            const auto first = std::lower_bound(times.begin(), times.end(), gop->KeyTime());
            const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(c.gop), 12);
            std::vector<ptime> got;
            for (const auto& p : gop->Pictures())
                got.push_back(p->time());
            EXPECT_EQ(got, std::vector<ptime>(first, first + static_cast<long>(kept))) << i;
            EXPECT_LE(gop->DecodedBytes(), budget) << i;
        }
        EXPECT_EQ(holding, c.holding);
        buffer.Stop();
    }
}

namespace {

// Waits (bounded) until done answers true; answers its last answer.
bool waitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// The frames of a 320x240 H.264 recording with B-frames and a key frame a second.
std::vector<FramePtr> smallWithBFrames(int seconds)
{
    PlaybackRecording::Shape s = shape(PlaybackRecording::H264_BFRAMES);
    s.width = 320;
    s.height = 240;
    s.seconds = seconds;
    return PlaybackRecording::frames(recording(s), kStartMs);
}

int holdingPictures(const std::vector<std::pair<int, GopPtr>>& all)
{
    int holding = 0;
    for (const auto& [key, gop] : all)
        holding += gop->IsDecoded() ? 1 : 0;
    return holding;
}

}  // namespace

// Forward play over groups of a second decodes one group ahead of the one
// playing and lets a group go once the next one is on screen, so that two
// groups hold pictures, where decoding every group queued held three. Run as
// the player runs it: the groups of a stream with B-frames decode as one run
// (each group's last pictures come out with the next group's first frames,
// and that next group is one held back until the cursor moves on), every
// picture shows once and in order, and turning round plays the groups behind
// backward, every picture again.
TEST(GopBuffer, ForwardPlayHoldsTheGroupPlayingAndTheNextOne)
{
    GopTestOwner owner(CODEC_H264, timeOf(kStartMs));
    const auto frames = smallWithBFrames(6);
    const auto times = pictureTimes(frames);
    auto all = groups(frames, &owner, timeOf(kStartMs));
    ASSERT_EQ(all.size(), 6u);
    GopBuffer buffer(25, 50, 100);
    owner.Own(buffer);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i > 0)
            all[i].second->SetPredecessor(all[i - 1].second);
        ASSERT_EQ(buffer.Add(all[i].first, all[i].second), 1);
    }
    buffer.Start();

    // The run thread: the group it enters and the two after it queued.
    auto enter = [&](const GopPtr& g, int mode) {
        if (!g->IsDecoded())
            buffer.Queue(g);
        for (const GopPtr& ahead : buffer.PeekAhead(2, mode))
            if (!ahead->IsDecoded())
                buffer.Queue(ahead);
        if (mode == PLAY_BACKWARD)
            buffer.Drain(g);
        return waitUntil([&] { return g->IsDecoded() && (mode == PLAY_FORWARD || !g->TailPending()); });
    };
    std::vector<ptime> shown;
    int most = 0;
    GopPtr current = buffer.GetGopAt(0);
    for (;;) {
        ASSERT_TRUE(enter(current, PLAY_FORWARD)) << shown.size();
        current->Rewind();
        bool first = true;
        for (;;) {
            ZOR::CAVFramePtr picture;
            const int r = current->StepForward(1, picture);
            if (picture) {
                shown.push_back(picture->time());
                buffer.Showing(current);
            }
            if (first && picture) {
                // The decoder done with what it may decode now.
                first = false;
                ASSERT_TRUE(waitUntil([&] { return buffer.Pending() == 0; }));
                most = std::max(most, holdingPictures(all));
            }
            if (r == Gop::USED_UP)
                break;
            // The rest of the group comes out with the next group's frames.
            if (r == Gop::PENDING && !picture) {
                ASSERT_TRUE(waitUntil([&] { return !current->TailPending(); })) << shown.size();
            }
        }
        GopPtr next = buffer.NextInDirection(PLAY_FORWARD);
        if (!next)
            break;
        current = next;
    }
    EXPECT_EQ(shown, times);
    EXPECT_EQ(most, 2);

    // Turned round on the last group: the groups behind were let go and
    // decode again, each played from its end.
    shown.clear();
    std::vector<ptime> want;
    for (int turned = 0; turned < 3; ++turned) {
        if (turned > 0)
            current = buffer.NextInDirection(PLAY_BACKWARD);
        ASSERT_TRUE(current);
        ASSERT_TRUE(enter(current, PLAY_BACKWARD)) << turned;
        current->ToEnd();
        ZOR::CAVFramePtr picture;
        while (current->StepBackward(1, picture) == Gop::MORE)
            shown.push_back(picture->time());
        if (picture)
            shown.push_back(picture->time());
    }
    const auto from = std::lower_bound(times.begin(), times.end(), current->KeyTime());
    want.assign(std::make_reverse_iterator(times.end()), std::make_reverse_iterator(from));
    EXPECT_EQ(shown, want);
    buffer.Stop();
}

// A group decoded as its frames arrive gives its growing up when the decoder
// is wanted for another group (a seek, a turn): it keeps the pictures out so
// far, and a step at the last of them waits (PENDING) rather than finding the
// group used up. Decoded again once its frames are all there, it goes on
// after the picture shown: every picture of the group shows once, in order.
TEST(GopBuffer, AGroupGrowingGivesUpForAnotherAndGoesOnWhereItWas)
{
    GopTestOwner owner(CODEC_H264, timeOf(kStartMs));
    const auto frames = smallWithBFrames(2);
    auto all = groups(frames, &owner, timeOf(kStartMs));
    ASSERT_EQ(all.size(), 2u);
    std::size_t secondKey = 1;
    while (frames[secondKey]->kind() != FRAME_KEY)
        ++secondKey;
    std::vector<ptime> want;
    for (const ptime& t : pictureTimes(frames))
        if (t < all[1].second->KeyTime())
            want.push_back(t);
    GopBuffer buffer(25, 50, 100);
    owner.Own(buffer);
    buffer.Start();

    GopPtr arriving(new Gop());
    arriving->SetOwner(&owner);
    arriving->SetKeyFrame(frames[0]);
    arriving->BeginArriving();
    const std::size_t half = secondKey / 2;
    for (std::size_t i = 1; i < half; ++i)
        arriving->AddFrame(frames[i]);
    buffer.Arriving(0, arriving);
    ASSERT_EQ(buffer.GetGopAt(0), arriving);
    buffer.Queue(arriving);
    ASSERT_TRUE(waitUntil([&] { return arriving->IsDecoded() && buffer.Pending() == 0; }));
    EXPECT_TRUE(arriving->Growing());

    std::vector<ptime> shown;
    auto stepToTheLast = [&](int last) {
        for (int i = 0; i < 100; ++i) {
            ZOR::CAVFramePtr picture;
            const int r = arriving->StepForward(1, picture);
            if (picture)
                shown.push_back(picture->time());
            if (r != Gop::MORE)
                return r == last;
        }
        return false;
    };
    ASSERT_TRUE(stepToTheLast(Gop::PENDING));
    ASSERT_FALSE(shown.empty());
    // Paced to the picture due next, though the decoder still holds it.
    ASSERT_LT(shown.size(), want.size());
    EXPECT_EQ(arriving->StepTarget(1, true, false), want[shown.size()]);

    // Another group, not of its run, takes the decoder.
    buffer.Queue(all[1].second);
    ASSERT_TRUE(waitUntil([&] { return all[1].second->IsDecoded() && buffer.Pending() == 0; }));
    EXPECT_FALSE(arriving->Growing());
    EXPECT_TRUE(arriving->KeyOnly());
    ZOR::CAVFramePtr none;
    EXPECT_EQ(arriving->StepForward(1, none), Gop::PENDING);
    EXPECT_FALSE(none);

    // The rest arrives; decoded again, it goes on after the picture shown.
    for (std::size_t i = half; i < secondKey; ++i)
        arriving->AddFrame(frames[i]);
    arriving->EndArriving();
    arriving->Close();
    ASSERT_EQ(buffer.Add(0, arriving), 1);
    buffer.Queue(arriving);
    ASSERT_TRUE(waitUntil([&] { return arriving->IsDecoded() && !arriving->KeyOnly() && buffer.Pending() == 0; }));
    ASSERT_TRUE(stepToTheLast(Gop::USED_UP));
    EXPECT_EQ(shown, want);
    buffer.Stop();
}
