// Groups of pictures decoded from ffmpeg-made recordings, checked picture by
// picture against ffmpeg's own decoding (framemd5) in display order.
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "Codes.h"
#include "Gop.h"
#include "GopTestOwner.h"
#include "PlayerTestSupport.h"

using namespace PlayerTestSupport;
using ZOR_Player::Gop;
using ZOR_Player::GopPtr;
using boost::posix_time::ptime;

namespace {

// One recording's expected playback: the oracle's picture sums and their display times, kept index
// by index in step, with the leading pictures taken out.
struct Played {
    std::vector<std::string> expected;
    std::vector<ptime> expectedTimes;
    // Number of leading pictures found in the frames, set from their count whether or not each one
    // matches an oracle time.
    std::size_t missing = 0;
};

// The oracle's pictures in display order, without those a group cannot give.
Played expectation(const std::string& file, const std::vector<FramePtr>& frames)
{
    // Both lists are in display order: the oracle gives one sum per picture, and pictureTimes
    // sorts the frames' times.
    const std::vector<std::string> sums = PlaybackRecording::oracle(file);
    const std::vector<ptime> times = pictureTimes(frames);
    EXPECT_EQ(sums.size(), times.size());
    const std::vector<ptime> leading = leadingPictures(frames);
    Played p;
    p.missing = leading.size();
    // The loop runs only to the shorter list, so a size mismatch fails the expectation above and
    // never reads past either vector.
    for (std::size_t i = 0; i < std::min(sums.size(), times.size()); ++i) {
        // leadingPictures returns its times sorted, so binary_search is valid here; a dropped time
        // also drops its sum, which keeps the two lists aligned.
        if (std::binary_search(leading.begin(), leading.end(), times[i]))
            continue;
        p.expected.push_back(sums[i]);
        p.expectedTimes.push_back(times[i]);
    }
    return p;
}

}  // namespace

class GopOracle : public ::testing::TestWithParam<PlaybackRecording::Codec> {};

TEST_P(GopOracle, ForwardShowsEveryPictureInDisplayOrder)
{
    const std::string file = recording(shape(GetParam()));
    const std::vector<FramePtr> frames = PlaybackRecording::frames(file, kStartMs);
    GopTestOwner owner(PlaybackRecording::codecType(GetParam()));
    const Played want = expectation(file, frames);
    // Each key picture after the first has two B pictures in front of it, so five key frames give
    // 2 × 4 = 8 missing pictures; the other codecs give none, because leadingPictures counts only
    // MPEG-4 frames.
    if (GetParam() == PlaybackRecording::MPEG4_BFRAMES) {
        // Two B pictures (-bf 2) in front of each later key picture.
        const auto keys = std::count_if(frames.begin(), frames.end(), [](const FramePtr& f) { return f->kind() == FRAME_KEY; });
        EXPECT_EQ(want.missing, 2u * static_cast<std::size_t>(keys - 1));
    } else {
        EXPECT_EQ(want.missing, 0u);
    }
    // A near-empty recording would make the comparisons below pass vacuously.
    ASSERT_GT(want.expected.size(), 90u);
    // Each group decodes on its own, with no predecessor and no chain, so a leading picture cannot
    // come out of it; a corrupt group stops the test and names its millisecond key.
    for (auto& [key, gop] : groups(frames, &owner, timeOf(kStartMs))) {
        gop->Decode(owner.Decoding());
        ASSERT_NE(gop->Status(), Gop::CORRUPT) << key;
        gop->Rewind();
        while (owner.StepForward(*gop, 1) == Gop::MORE) {
        }
        gop->ReleasePictures();
    }
    // The owner collects every shown picture across all groups, so the order between groups is
    // checked as well as the order within each group.
    EXPECT_EQ(owner.ShownTimes(), want.expectedTimes);
    EXPECT_EQ(owner.Shown(), want.expected);
}

TEST_P(GopOracle, BackwardShowsEveryPictureOnceReversed)
{
    const std::string file = recording(shape(GetParam()));
    const std::vector<FramePtr> frames = PlaybackRecording::frames(file, kStartMs);
    GopTestOwner owner(PlaybackRecording::codecType(GetParam()));
    Played want = expectation(file, frames);
    // Groups are visited from last to first and each is stepped from its end, so the whole
    // expected sequence is simply reversed; only the sums are compared here.
    std::reverse(want.expected.begin(), want.expected.end());
    auto all = groups(frames, &owner, timeOf(kStartMs));
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const GopPtr& gop = it->second;
        gop->Decode(owner.Decoding());
        gop->ToEnd();
        while (owner.StepBackward(*gop, 1) == Gop::MORE) {
        }
    }
    EXPECT_EQ(owner.Shown(), want.expected);
}

TEST_P(GopOracle, ARunOfGroupsShowsEveryPicture)
{
    // Decoded one after the other as forward play decodes them, the groups
    // give every picture, the B pictures in front of a key picture included
    // (they join the group before it), exactly as ffmpeg decodes them.
    const std::string file = recording(shape(GetParam()));
    const std::vector<FramePtr> frames = PlaybackRecording::frames(file, kStartMs);
    GopTestOwner owner(PlaybackRecording::codecType(GetParam()));
    auto all = groups(frames, &owner, timeOf(kStartMs));
    // Linking each group to the one before it lets decoding carry on into the pictures that sit in
    // front of the next key picture.
    for (std::size_t i = 1; i < all.size(); ++i)
        all[i].second->SetPredecessor(all[i - 1].second);
    ZOR_Player::DecodeChain chain;
    // Only the last group is closed by groups(), so the chain stays open from group to group and
    // ends at the last one, which leaves chain.open empty.
    chain.keepOpen = [](const GopPtr& g) { return !g->IsClosed(); };
    ZOR_Player::GopDecoding with = owner.Decoding();
    with.chain = &chain;
    for (auto& [key, gop] : all)
        gop->Decode(with);
    EXPECT_FALSE(chain.open);
    for (auto& [key, gop] : all) {
        gop->Rewind();
        while (owner.StepForward(*gop, 1) == Gop::MORE) {
        }
    }
    // Nothing is left out here: the full sorted times and the oracle's full list must come out.
    EXPECT_EQ(owner.ShownTimes(), pictureTimes(frames));
    EXPECT_EQ(owner.Shown(), PlaybackRecording::oracle(file));
}

TEST_P(GopOracle, AGroupOutsideTheRunEndsItWithNothingLost)
{
    // After the first group, the third (a seek): the first still gets its own
    // last pictures, the third decodes as if on its own.
    const std::string file = recording(shape(GetParam()));
    const std::vector<FramePtr> frames = PlaybackRecording::frames(file, kStartMs);
    GopTestOwner owner(PlaybackRecording::codecType(GetParam()));
    auto all = groups(frames, &owner, timeOf(kStartMs));
    // The third group is decoded below, so the recording must give at least three.
    ASSERT_GE(all.size(), 3u);
    for (std::size_t i = 1; i < all.size(); ++i)
        all[i].second->SetPredecessor(all[i - 1].second);
    ZOR_Player::DecodeChain chain;
    // Always keeping the group open means only a decode outside the run, or EndChain, can end it.
    chain.keepOpen = [](const GopPtr&) { return true; };
    ZOR_Player::GopDecoding with = owner.Decoding();
    with.chain = &chain;
    const GopPtr first = all[0].second, third = all[2].second;
    first->Decode(with);
    EXPECT_EQ(chain.open, first);
    // The third group does not follow the first, so decoding it ends the first group's chain and
    // opens its own.
    third->Decode(with);
    EXPECT_EQ(chain.open, third);
    ZOR_Player::Gop::EndChain(with);
    EXPECT_FALSE(chain.open);

    // A second owner keeps the reference decoding's state apart from the chained one.
    GopTestOwner alone(PlaybackRecording::codecType(GetParam()));
    // Rebuilds a group from the same key frame and frames, with no predecessor and no chain, and
    // decodes it alone as the reference.
    const auto wholeGroup = [&](const GopPtr& g) {
        GopPtr copy(new Gop());
        copy->SetOwner(&alone);
        copy->SetKeyFrame(g->KeyFrame());
        for (const FramePtr& f : g->Frames())
            copy->AddFrame(f);
        copy->Decode(alone.Decoding());
        return copy;
    };
    // Sums are compared picture by picture, so a group disturbed by the chain, in count or in
    // content, shows up as a mismatch.
    for (const GopPtr& g : {first, third}) {
        const GopPtr copy = wholeGroup(g);
        std::vector<std::string> got, want;
        for (const auto& p : g->Pictures())
            got.push_back(PlaybackRecording::md5(p->picture()));
        for (const auto& p : copy->Pictures())
            want.push_back(PlaybackRecording::md5(p->picture()));
        EXPECT_EQ(got, want);
    }
}

std::string codecName(const ::testing::TestParamInfo<PlaybackRecording::Codec>& info)
{
    // The name is picked by the codec's numeric value, so these entries follow the order of the
    // enumerators.
    static const char* names[] = {"H264", "H264BFrames", "MPEG4BFrames", "MJPEG"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Codecs, GopOracle,
                         ::testing::Values(PlaybackRecording::H264, PlaybackRecording::H264_BFRAMES,
                                           PlaybackRecording::MPEG4_BFRAMES, PlaybackRecording::MJPEG),
                         codecName);

namespace {

// The first group of the plain H.264 recording cut to a key frame and n
// difference frames, retimed to 0, 40, 80, ... ms after start.
GopPtr smallGroup(GopTestOwner& owner, int differences)
{
    // Being static, the recording's frames are read once and shared by every call.
    static const std::vector<FramePtr> frames =
        PlaybackRecording::frames(recording(shape(PlaybackRecording::H264)), kStartMs);
    GopPtr gop(new Gop());
    gop->SetOwner(&owner);
    // The key frame plus `differences` frames: for 3, four frames retimed to 0, 40, 80 and 120 ms.
    for (int i = 0; i <= differences; ++i) {
        const FramePtr& f = frames[static_cast<std::size_t>(i)];
        // Each frame is copied so that retiming never changes the shared static frames.
        FramePtr copy = Frame::Create(f->length());
        copy->Append(f->data(), f->length());
        copy->setKind(f->kind());
        copy->setType(f->type());
        copy->setTime(timeOf(kStartMs + 40 * i));
        if (i == 0)
            gop->SetKeyFrame(copy);
        else
            gop->AddFrame(copy);
    }
    return gop;
}

}  // namespace

TEST(Gop, DecodeStatusAndInterval)
{
    // Expected status, picture count and frame interval in ms for a group with this many
    // difference frames, decoded with or without keyFramesOnly.
    struct Case {
        int differences;
        bool keyOnly;
        int status, pictures, interval;
    } cases[] = {
        {0, false, Gop::KEY_DECODED, 1, 33},
        {3, false, Gop::DECODED, 4, 30},  // 120 ms over 4 pictures
        {3, true, Gop::KEY_DECODED, 1, 33},
    };
    for (const Case& c : cases) {
        GopTestOwner owner(CODEC_H264);
        // With key frames only, the three difference frames are not decoded, so the group gives a
        // single picture.
        owner.keyFramesOnly = c.keyOnly;
        GopPtr gop = smallGroup(owner, c.differences);
        EXPECT_FALSE(gop->IsDecoded());
        EXPECT_EQ(gop->Decode(owner.Decoding()), 1);
        EXPECT_EQ(gop->Status(), c.status) << c.differences << c.keyOnly;
        EXPECT_EQ(gop->Pictures().size(), static_cast<std::size_t>(c.pictures));
        // With one picture the interval is 33 ms; with four, the 120 ms span over 4 pictures gives
        // 30.
        EXPECT_EQ(gop->FrameInterval(), c.interval);
        gop->Rewind();
        EXPECT_EQ(gop->CurrentPictureTime(), timeOf(kStartMs));
        // After a rewind, the gap to the next picture is the 40 ms spacing, or 33 ms when there is
        // nothing after the first picture.
        EXPECT_EQ(gop->NextPictureDelta(), c.pictures == 1 ? 33 : 40);
    }
}

TEST(Gop, StepsShowEachPictureOnce)
{
    GopTestOwner owner(CODEC_H264);
    GopPtr gop = smallGroup(owner, 3);
    gop->Decode(owner.Decoding());
    const std::vector<ZOR::CAVFramePtr> pictures = gop->Pictures();
    ASSERT_EQ(pictures.size(), 4u);
    auto time = [&](int i) { return pictures[static_cast<std::size_t>(i)]->time(); };

    gop->Rewind();
    std::vector<int> answers;
    for (int i = 0; i < 4; ++i)
        answers.push_back(owner.StepForward(*gop, 1));
    // Each step returns 1 while more pictures are left and 3 on the step that shows the last one.
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 1, 3}));
    EXPECT_EQ(owner.ShownTimes(), (std::vector<ptime>{time(0), time(1), time(2), time(3)}));

    GopTestOwner two(CODEC_H264);
    GopPtr g2 = smallGroup(two, 3);
    g2->Decode(two.Decoding());
    g2->Rewind();
    // From a rewind, a step of 2 lands on picture 1 and then on picture 3, the last, which returns
    // 3.
    EXPECT_EQ(two.StepForward(*g2, 2), 1);
    EXPECT_EQ(two.StepForward(*g2, 2), 3);
    EXPECT_EQ(two.ShownTimes(), (std::vector<ptime>{time(1), time(3)}));

    GopTestOwner back(CODEC_H264);
    GopPtr g3 = smallGroup(back, 3);
    g3->Decode(back.Decoding());
    // From the end, backward steps show the pictures 3, 2, 1, 0, with the same answers as forward.
    g3->ToEnd();
    answers.clear();
    for (int i = 0; i < 4; ++i)
        answers.push_back(back.StepBackward(*g3, 1));
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 1, 3}));
    EXPECT_EQ(back.ShownTimes(), (std::vector<ptime>{time(3), time(2), time(1), time(0)}));
}

TEST(Gop, TurningRoundContinuesFromThePictureOnScreen)
{
    GopTestOwner owner(CODEC_H264);
    GopPtr gop = smallGroup(owner, 3);
    gop->Decode(owner.Decoding());
    const auto pictures = gop->Pictures();
    gop->Rewind();
    owner.StepForward(*gop, 1);  // 0
    owner.StepForward(*gop, 1);  // 1
    owner.StepForward(*gop, 1);  // 2
    // The backward step goes from picture 2, on screen, to picture 1 instead of showing 2 again.
    EXPECT_EQ(owner.StepBackward(*gop, 1), 1);  // 1
    EXPECT_EQ(owner.StepBackward(*gop, 1), 3);  // 0, first picture
    EXPECT_EQ(owner.StepForward(*gop, 1), 1);   // 1
    std::vector<ptime> want;
    for (int i : {0, 1, 2, 1, 0, 1})
        want.push_back(pictures[static_cast<std::size_t>(i)]->time());
    EXPECT_EQ(owner.ShownTimes(), want);
}

TEST(Gop, FastStepsStillShowTheLastPicture)
{
    // At 32 pictures per step a group of four, or a key picture alone, still
    // shows its last picture rather than skipping the group unseen.
    GopTestOwner owner(CODEC_H264);
    GopPtr gop = smallGroup(owner, 3);
    gop->Decode(owner.Decoding());
    gop->Rewind();
    // A 32-picture step from the start overshoots the four pictures yet lands on the last one, at
    // 120 ms, and reports the end.
    EXPECT_EQ(owner.StepForward(*gop, 32), 3);
    ASSERT_EQ(owner.ShownTimes().size(), 1u);
    EXPECT_EQ(owner.ShownTimes()[0], timeOf(kStartMs + 120));
    gop->ToEnd();
    // Going backward, the same overshoot shows the first picture, at 0 ms.
    EXPECT_EQ(owner.StepBackward(*gop, 32), 3);
    EXPECT_EQ(owner.ShownTimes().back(), timeOf(kStartMs));
}

TEST(Gop, UndecodableKeyFrameMarksTheGroupCorrupt)
{
    GopTestOwner owner(CODEC_H264);
    GopPtr gop(new Gop());
    gop->SetOwner(&owner);
    // 4096 bytes all of one value, marked as a key frame, which the H.264 decoder cannot turn into
    // a picture.
    FramePtr junk = Frame::Create(4096);
    std::string bytes(4096, '\x5a');
    junk->Append(bytes.data(), 4096);
    junk->setKind(FRAME_KEY);
    junk->setTime(timeOf(kStartMs));
    gop->SetKeyFrame(junk);
    gop->Decode(owner.Decoding());
    EXPECT_TRUE(gop->IsCorrupt());
    EXPECT_TRUE(gop->Pictures().empty());
    EXPECT_FALSE(gop->CurrentPicture());
    // A corrupt group answers 3 in both directions without showing anything.
    EXPECT_EQ(owner.StepForward(*gop, 1), 3);
    EXPECT_EQ(owner.StepBackward(*gop, 1), 3);
    EXPECT_TRUE(owner.Shown().empty());
}

TEST(Gop, PicturesOfAnotherSizeAreConvertedToTheFirstGeometry)
{
    PlaybackRecording::Shape small = shape(PlaybackRecording::H264);
    small.width = 320;
    small.height = 240;
    GopTestOwner owner(CODEC_H264);
    auto large = groups(PlaybackRecording::frames(recording(shape(PlaybackRecording::H264)), kStartMs), &owner,
                        timeOf(kStartMs));
    auto little = groups(PlaybackRecording::frames(recording(small), kStartMs), &owner, timeOf(kStartMs));
    // The 640 by 360 group is decoded first through the same owner; the 320 by 240 group decoded
    // after it must come out at that size.
    large[0].second->Decode(owner.Decoding());
    little[0].second->Decode(owner.Decoding());
    for (const auto& p : little[0].second->Pictures()) {
        EXPECT_EQ(p->picture()->width, 640);
        EXPECT_EQ(p->picture()->height, 360);
    }
    // The first group of the small recording holds 25 pictures, and none is dropped by the
    // conversion.
    EXPECT_EQ(little[0].second->Pictures().size(), 25u);
}
