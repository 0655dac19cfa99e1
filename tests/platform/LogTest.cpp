/*
 * Tests for the framework file log. initLogging with a file method installs an appender that class
 * loggers and the FBLOG macros share, and stopLogging detaches it. The file appender creates
 * owner-only folders and truncates the file on each start. It must not follow symbolic links, must
 * not hang on a named pipe, and rolls over into a bounded set of backups. The fixture gives each
 * test a fresh temporary folder and stops logging before deleting it, so no appender outlives its
 * folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <boost/filesystem.hpp>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "FrameworkLog.h"
#include "Log.h"
#include "LogFileAppender.h"

namespace {

class FrameworkLogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // unique_path replaces each % with a random hex digit, so concurrent runs get distinct
        // folders.
        dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("lumorra-log-%%%%-%%%%");
        boost::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        // Stopping first releases the open log file before its folder is removed.
        FB::Log::stopLogging();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(dir, ignored);
    }
    static std::string read(const boost::filesystem::path& path)
    {
        std::ifstream in(path.string());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    boost::filesystem::path dir;
};

TEST_F(FrameworkLogFile, ClassLoggersWriteToTheSameFileOnceAndStopWithIt)
{
    auto path = dir / "Lumorra.log";
    FB::Log::initLogging({{FB::LogMethod_File, path.string()}}, FB::LogLevel_Info);
    // A logger named for a class, not reached through the framework macros, must still write to
    // the same file at the same level threshold.
    log4cplus::Logger logger = log4cplus::Logger::getInstance("SomeClass");
    LOG4CPLUS_WARN(logger, "from a class");
    LOG4CPLUS_DEBUG(logger, "below the level");
    FBLOG_WARN("from the framework");
    FB::Log::stopLogging();
    LOG4CPLUS_WARN(logger, "after the stop");
    std::string text = read(path);
    EXPECT_NE(text.find("WARN SomeClass <> - from a class\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("below the level"), std::string::npos);
    EXPECT_EQ(text.find("after the stop"), std::string::npos);
    // find and rfind agree only when the text occurs exactly once, which catches a record written
    // through two appenders.
    EXPECT_EQ(text.find("from the framework"), text.rfind("from the framework")) << "written once";
}

TEST_F(FrameworkLogFile, RecordsUseTheTTCCLayoutAndTheFrameworkRecordForm)
{
    auto path = dir / "state" / "lumorra" / "Lumorra.log";
    FB::Log::initLogging({{FB::LogMethod_File, path.string()}}, FB::LogLevel_Info);
    FBLOG_INFO("first " << 1);
    FBLOG_DEBUG("below the level");
    FBLOG_WARN("second");
    // Written as it happens: no flush or close needed to read it back.
    std::string text = read(path);
    // Each record must match in full: date, time with milliseconds, thread in brackets, level,
    // logger name FireBreath, then the call site's file, line and function before the message.
    std::regex record(
        R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d,\d\d\d \[\d+\] (INFO|WARN) FireBreath <> - LogTest\.cpp:\d+ - )"
        R"(\S*TestBody - (first 1|second)\n)");
    std::smatch match;
    std::string rest = text;
    int records = 0;
    // match_continuous anchors each search at the start of rest, so any stray text between records
    // stops the loop and is left in rest.
    while (std::regex_search(rest, match, record, std::regex_constants::match_continuous)) {
        ++records;
        rest = match.suffix();
    }
    EXPECT_EQ(records, 2) << text;
    EXPECT_TRUE(rest.empty()) << rest;
    EXPECT_EQ(text.find("below the level"), std::string::npos);
}

TEST_F(FrameworkLogFile, FolderAndFileAreOwnerOnlyAndTheFileStartsEmpty)
{
    auto folder = dir / "state" / "lumorra";
    auto path = folder / "Lumorra.log";
    FB::Log::initLogging({{FB::LogMethod_File, path.string()}}, FB::LogLevel_Info);
    FBLOG_INFO("first run");
    // Only the permission bits are compared; both folders the call created, state and lumorra,
    // must be 0700.
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(folder.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A later run starts the file afresh and takes back permissions given away.
    ::chmod(path.c_str(), 0644);
    ::chmod(dir.c_str(), 0755);
    // The second start must truncate the file and reset it to 0600, yet leave the pre-existing
    // test folder at the 0755 set just above.
    FB::Log::initLogging({{FB::LogMethod_File, path.string()}}, FB::LogLevel_Info);
    FBLOG_INFO("new run");
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << "an existing folder keeps its permissions";
    std::string text = read(path);
    EXPECT_EQ(text.find("first run"), std::string::npos);
    EXPECT_NE(text.find("new run"), std::string::npos);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FrameworkLogFile, SymbolicLinksAreNotFollowed)
{
    auto victim = dir / "victim.txt";
    { std::ofstream(victim.string()) << "keep me\n"; }
    struct Case {
        const char* name;
        boost::filesystem::path logPath;
        std::function<void()> plant;
    };
    auto linkedFolder = dir / "linked";
    auto realFolder = dir / "real";
    // Each case plants a link before initLogging; the victim must keep its text, and no log file
    // may appear in the folder the link points to.
    std::vector<Case> cases = {
        {"file is a link", dir / "a" / "Lumorra.log",
         [&] {
             boost::filesystem::create_directories(dir / "a");
             boost::filesystem::create_symlink(victim, dir / "a" / "Lumorra.log");
         }},
        {"folder is a link", linkedFolder / "Lumorra.log",
         [&] {
             boost::filesystem::create_directories(realFolder);
             boost::filesystem::create_symlink(realFolder, linkedFolder);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        FB::Log::initLogging({{FB::LogMethod_File, c.logPath.string()}}, FB::LogLevel_Info);
        FBLOG_INFO("must not land anywhere");
        EXPECT_EQ(read(victim), "keep me\n");
        EXPECT_FALSE(boost::filesystem::exists(realFolder / "Lumorra.log"));
    }
}

TEST_F(FrameworkLogFile, ANamedPipeInPlaceOfTheFileDoesNotHoldTheSetUp)
{
    auto path = dir / "Lumorra.log";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks while it has no reader, so simply returning from
    // initLogging and the write is the check.
    FB::Log::initLogging({{FB::LogMethod_File, path.string()}}, FB::LogLevel_Info);
    FBLOG_INFO("nowhere");
    SUCCEED();
}

}  // namespace

namespace {

// The log is bounded: past its most bytes the file moves to NAME.1, the
// backups one further each, the oldest goes; every file stays within the
// bound and the newest records are in the file itself.
TEST_F(FrameworkLogFile, TheFileRollsOverIntoABoundedNumberOfBackups)
{
    struct Case {
        const char* name;
        std::uint64_t mostBytes;
        int backups;
        int records;
        int files;
    };
    // 200 padded records far exceed 2000 bytes, so the file and both backups must exist, three
    // files in all; with 0 backups only the file itself remains.
    const Case cases[] = {
        {"small", 2000, 2, 200, 3},
        {"no backups", 1000, 0, 50, 1},
        // The framework log's own bound: a quarter more records than it holds.
        {"default", FB::LogFileAppender::kMostBytes, FB::LogFileAppender::kBackups, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = dir / c.name;
        const auto path = folder / "Lumorra.log";
        const std::string padding(100, 'x');
        int records = c.records;
        if (records == 0) {
            FB::Log::initLogging({{FB::LogMethod_File, path.string()}}, FB::LogLevel_Info);
            // Assumes about 200 bytes per record, so this writes roughly a quarter more than one
            // file holds; a bound of 8000 bytes would give 8000*5/4/200 = 50 records.
            records = static_cast<int>(c.mostBytes * 5 / 4 / 200);
            for (int i = 0; i < records; ++i)
                FBLOG_INFO("record " << i << " " << padding);
            FB::Log::stopLogging();
        } else {
            // The appender gets this case's bound and backup count directly and is the only
            // appender on its own logger, so initLogging plays no part here.
            log4cplus::SharedAppenderPtr appender(new FB::LogFileAppender(path.string(), c.mostBytes, c.backups));
            log4cplus::Logger logger = log4cplus::Logger::getInstance("Rolling");
            logger.removeAllAppenders();
            logger.addAppender(appender);
            for (int i = 0; i < records; ++i)
                LOG4CPLUS_WARN(logger, "record " << i << " " << padding);
            logger.removeAllAppenders();
        }
        const std::string last = "record " + std::to_string(records - 1) + " ";
        EXPECT_NE(read(path).find(last), std::string::npos) << "the newest record is in the file";
        int files = 0;
        for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
            ++files;
            EXPECT_LE(boost::filesystem::file_size(entry.path()), c.mostBytes) << entry.path();
        }
        EXPECT_EQ(files, c.files);
        // The name one past the backup count must not exist: with 2 backups, Lumorra.log.3 must be
        // absent, showing the oldest was removed.
        EXPECT_FALSE(boost::filesystem::exists(folder / ("Lumorra.log." + std::to_string(c.backups + 1))));
    }
}

}  // namespace
