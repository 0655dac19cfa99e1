/*
 * Tests small support pieces one after another: the scripted save dialog and the rules for when it
 * is available, TimeRange copies, a reentrant critical section, the layout of log records, the
 * timing scale and the throttling of repeated lines. Tests that change process-wide state (the
 * dialog script, PATH, the timing scale) put it back at their end, so later tests see the usual
 * values.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "FrameworkLog.h"
#include "SaveFileDialog.h"
#include "RepeatedLine.h"
#include "ScopedCriticalSection.h"
#include "ShowSaveFileDialog.h"
#include "TimeRange.h"
#include "Timing.h"

namespace {
// The explicit length keeps the embedded NULs, where the pointer constructor would stop at the
// first one. 18 characters of text, a NUL, "*.jpg", two NULs and the literal's own end make 27.
const std::wstring kJpegFilter(L"JPEG image (*.jpg)\0*.jpg\0\0", 27);
}

TEST(SaveDialog, ScriptedAnswers)
{
    Platform::SaveFileDialog::scriptCancel();
    EXPECT_EQ(ShowSaveFileDialog(0, kJpegFilter, L"jpg", L"cam.jpg"), L"");

    // The longest answer the dialog takes is 259 characters; replacing the last four with ".jpg"
    // keeps that length.
    std::wstring exact = L"/tmp/" + std::wstring(254, L'a');  // 259 characters
    ASSERT_EQ(exact.size(), 259u);
    exact.replace(exact.size() - 4, 4, L".jpg");
    Platform::SaveFileDialog::script(exact);
    EXPECT_EQ(ShowSaveFileDialog(0, kJpegFilter, L"jpg", L"cam.jpg"), exact);

    Platform::SaveFileDialog::script(exact + L"x");  // does not fit the dialog's buffer
    EXPECT_EQ(ShowSaveFileDialog(0, kJpegFilter, L"jpg", L"cam.jpg"), L"");

    Platform::SaveFileDialog::script(std::wstring(L"/tmp/snap"));  // default extension added
    EXPECT_EQ(ShowSaveFileDialog(0, kJpegFilter, L"jpg", L"cam.jpg"), L"/tmp/snap.jpg");
    // Clears the script so later tests do not get this answer.
    Platform::SaveFileDialog::script(std::nullopt);
}

// Whether a dialog can show at all: a scripted answer or the answer file
// count, else the dialog program must be on PATH.
TEST(SaveDialog, AvailableOnlyWithAProgramOrAScript)
{
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    const char* oldScript = std::getenv("LUMORRA_DIALOG_SCRIPT");
    const std::string savedScript = oldScript ? oldScript : "";
    ::unsetenv("LUMORRA_DIALOG_SCRIPT");

    // PATH points at a folder holding no dialog program, so only a scripted answer or an answer
    // file can make the dialog available.
    const std::string folder = ::testing::TempDir() + "dialog-path";
    std::filesystem::create_directories(folder);
    const std::string program = folder + "/" + Platform::SaveFileDialog::kDialogProgram;
    std::filesystem::remove(program);
    ::setenv("PATH", folder.c_str(), 1);
    EXPECT_FALSE(Platform::SaveFileDialog::available()) << "no program, no script";
    Platform::SaveFileDialog::scriptCancel();
    EXPECT_TRUE(Platform::SaveFileDialog::available()) << "a scripted answer";
    Platform::SaveFileDialog::script(std::nullopt);
    ::setenv("LUMORRA_DIALOG_SCRIPT", (folder + "/answers").c_str(), 1);
    EXPECT_TRUE(Platform::SaveFileDialog::available()) << "an answer file";
    ::unsetenv("LUMORRA_DIALOG_SCRIPT");
    std::ofstream(program) << "#!/bin/sh\n";
    // The program counts only once it can be executed; the owner's permissions are enough.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    EXPECT_TRUE(Platform::SaveFileDialog::available()) << "the program on PATH";

    ::setenv("PATH", savedPath.c_str(), 1);
    // The script variable was unset above, so it is set again only if it existed before the test.
    if (oldScript)
        ::setenv("LUMORRA_DIALOG_SCRIPT", savedScript.c_str(), 1);
}

TEST(TimeRange, CopiesUnderLocks)
{
    using namespace boost::posix_time;
    TimeRange a;
    EXPECT_TRUE(a.GetStart().is_not_a_date_time());
    EXPECT_TRUE(a.GetEnd().is_not_a_date_time());
    ptime t0 = time_from_string("2024-01-02 03:04:05");
    a.SetStart(t0);
    a.SetEnd(t0 + hours(1));
    TimeRange b;
    b = a;
    EXPECT_EQ(b.GetStart(), t0);
    EXPECT_EQ(b.GetEnd(), t0 + hours(1));
    // Assignment takes locks on both objects; with the same object on both sides it must still
    // return.
    b = b;  // self-assignment must not deadlock
    EXPECT_EQ(b.GetStart(), t0);
}

TEST(CriticalSection, Reentrant)
{
    CriticalSection cs;
    int counter = 0;
    {
        // The same thread enters twice without blocking. The other thread gets in only after both
        // scopes have released the section, and the count reaches 2.
        ScopedCriticalSection outer(&cs);
        ScopedCriticalSection inner(&cs);
        ++counter;
    }
    std::thread other([&] {
        ScopedCriticalSection lock(&cs);
        ++counter;
    });
    other.join();
    EXPECT_EQ(counter, 2);
}

TEST(FrameworkLog, RecordLayout)
{
    struct Case {
        const char* pretty;
        const char* name;
    } cases[] = {
        {"void ZOR_Player::CPlayer::Run()", "ZOR_Player::CPlayer::Run"},
        {"int Lumorra::onPluginReady(int, const std::map<int, int>&)", "Lumorra::onPluginReady"},
        {"static boost::shared_ptr<Frame> Frame::Create(int)", "Frame::Create"},
        {"void f()", "f"},
        {"Lumorra::Lumorra()", "Lumorra::Lumorra"},
    };
    // qualifiedName drops the return type, "static" and the parameter list from a pretty function
    // name.
    for (const Case& c : cases)
        EXPECT_EQ(ZOR::FrameworkLog::qualifiedName(c.pretty), c.name);
    EXPECT_EQ(ZOR::FrameworkLog::record("/a/b/Player.cpp", 42, "void ZOR_Player::CPlayer::Run()", "hello"),
              "Player.cpp:42 - ZOR_Player::CPlayer::Run - hello");
}

TEST(Timing, ScalesNominalValues)
{
    const double before = ZOR::Timing::scale();
    ZOR::Timing::set(0.01);
    EXPECT_EQ(ZOR::Timing::ms(1000), 10);
    // 50 ms at a scale of 0.01 is 0.5 ms.
    EXPECT_EQ(ZOR::Timing::ms(50), 1);  // never below 1 ms
    ZOR::Timing::set(1.0);
    EXPECT_EQ(ZOR::Timing::ms(1000), 1000);
    ZOR::Timing::set(-3);  // refused
    EXPECT_EQ(ZOR::Timing::scale(), 1.0);
    ZOR::Timing::set(before);
}

// A line that comes again and again is written the first time, then once a
// minute at most, standing for every occurrence held back meanwhile.
TEST(RepeatedLine, WritesTheFirstThenOnceAMinuteWithTheCount)
{
    ZOR::Timing::set(1.0);
    using std::chrono::seconds;
    const ZOR::RepeatedLine::Clock::time_point t0{seconds(1000)};
    ZOR::RepeatedLine line;
    struct Step {
        int at;      // seconds after t0
        long write;  // what note answers
    };
    // Trace: 0 writes 1. The notes at 0, 1 and 59 are held back. 60 writes 4, itself and the three
    // held. 61 is held. 200 writes 2, the note from 61 and itself. 260 writes 1, a minute after
    // 200 with nothing held.
    const Step steps[] = {{0, 1}, {0, 0}, {1, 0}, {59, 0}, {60, 4}, {61, 0}, {200, 2}, {260, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        EXPECT_EQ(line.note(t0 + seconds(step.at)), step.write);
    }
    EXPECT_EQ(line.heldBack(), 0);
}
