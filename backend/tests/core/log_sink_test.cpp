/*
 * Checks the log from the size-capped file up to the installed sink and the escaping of messages.
 * The file tests write straight to CappedLogFile and compare its own size count with the disk. The
 * sink tests install it on a temporary data folder and read both standard output and Orvalin.log,
 * while a Capture beside it shows the records before the sink filters them. Installing again moves
 * later records to the new folder.
 */
#include "core/log_sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/log.hpp"
#include "core_fakes.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::TempDir;
using testing::write_file;

// The limit is 40,000 bytes. With 39,999 in the file, one more byte makes exactly 40,000 and is
// appended; two would make 40,001, so the old content is dropped and the file ends with 2 bytes.
TEST(CappedLogFile, StartsAnewAtTheLimitAndBeforeAWriteWouldPassIt) {
  struct Case {
    std::size_t at_start;
    std::string first_write;
    std::size_t after_first;  // size after the first write
    bool kept_start;          // the old bytes are still there after the first write
  };
  const std::vector<Case> cases = {
      {0, "abc", 3, true},
      {39'999, "x", 40'000, true},   // reaches the limit exactly: kept
      {39'999, "xy", 2, false},      // would pass it: begun anew
      {40'000, "x", 1, false},       // at the limit when opened: begun anew
      {45'000, "x", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at_start);
    TempDir tmp;
    const fs::path path = tmp / "Orvalin.log";
    const std::string old(c.at_start, 'o');
    // With nothing at the start no file is made, so that case also checks that open creates it.
    if (c.at_start) write_file(path, old);
    auto file = log::CappedLogFile::open(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(c.first_write));
    EXPECT_EQ(fs::file_size(path), c.after_first);
    // The object keeps its own count, and the cap depends on it; it must match the disk also after
    // the file was begun anew.
    EXPECT_EQ(file->size(), c.after_first);
    EXPECT_EQ(file_text(path), c.kept_start ? old + c.first_write : c.first_write);
  }
}

TEST(CappedLogFile, AtTheLimitTheNextWriteBeginsAnewAndOnlyTheCurrentFileIsKept) {
  TempDir tmp;
  auto file = log::CappedLogFile::open(tmp / "Orvalin.log");
  ASSERT_TRUE(file);
  const std::string big(40'000, 'a');
  ASSERT_TRUE(file->write(big));
  ASSERT_TRUE(file->write("next"));
  EXPECT_EQ(file_text(tmp / "Orvalin.log"), "next");
  // A record larger than the limit still goes into an empty file whole.
  const std::string huge(50'000, 'h');
  // A separate folder keeps this second log out of the entry count taken below for the first one.
  TempDir other;
  auto empty = log::CappedLogFile::open(other / "Orvalin.log");
  ASSERT_TRUE(empty && empty->write(huge));
  EXPECT_EQ(fs::file_size(other / "Orvalin.log"), huge.size());
  // A single entry in the folder means that the dropped content was not kept under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator{}), 1);
}

TEST(LogSink, WritesInfoAndAboveToStdoutAndTheLogFileOfTheLatestInstall) {
  TempDir tmp;
  FolderDataDirs dirs(tmp / "app");
  log::Capture capture;
  ::testing::internal::CaptureStdout();
  // Standard output is already being captured here, and the capture is ended before the first
  // ASSERT, so a failed install cannot leave it open for later tests.
  auto installed = log::install_log_sink(dirs);
  log::info("app_lib::library::settings", "riga informativa");
  log::error("app_lib::player::engine", "uscita persa");
  // Debug lies below the sink's threshold: it must be missing from both outputs, though the
  // capture counts it.
  log::write(log::Level::Debug, "app_lib::player::engine", "dettaglio scartato");
  // The text after the line break imitates a record of its own; written raw, it would read as an
  // error that was never logged.
  log::warn("app_lib::player::commands", "download brano a\n[2026-01-01 00:00:00.000] [error] falso fallito");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(installed) << installed.error().display();

  const std::string file = file_text(tmp / "app/logs/Orvalin.log");
  for (const std::string& text : {out, file}) {
    EXPECT_NE(text.find("[info] [app_lib::library::settings] riga informativa\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[error] [app_lib::player::engine] uscita persa\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("dettaglio scartato"), std::string::npos);
  }
  for (const std::string& text : {out, file}) {
    EXPECT_NE(text.find("] [warning] [app_lib::player::commands] download brano a\\n[2026-01-01 00:00:00.000] [error] falso fallito\n"),
              std::string::npos)
        << "a line break in a logged value stays inside its one line: " << text;
    // Four records were logged and Debug was dropped, so three line ends remain. A raw break in
    // the last message would make it four.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  }
  EXPECT_EQ(capture.records().size(), 4u) << "the capture still sees every record";

  // A process that sets up again on another folder logs there from then on.
  TempDir again;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(log::install_log_sink(FolderDataDirs(again / "app")));
  log::info("app_lib::test", "dopo la seconda installazione");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("dopo la seconda installazione"), std::string::npos);
  EXPECT_NE(file_text(again / "app/logs/Orvalin.log").find("dopo la seconda installazione"), std::string::npos);
  // The first folder's file still equals the text read earlier, so the second install replaced the
  // first target and did not add to it.
  EXPECT_EQ(file_text(tmp / "app/logs/Orvalin.log"), file);
}

TEST(LogRecord, ControlCharactersOfAMessageAreEscaped) {
  log::Capture capture;
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("x\x01\x7f\0y", 5), "x\\x01\\x7f\\x00y"},
      {"è plain é ✓ 🎵", "è plain é ✓ 🎵"},
      // C1 controls (NEL, CSI) and the Unicode line and paragraph separators end lines too.
      {"a\xC2\x85" "b\xC2\x9B" "31m\xE2\x80\xA8" "c\xE2\x80\xA9" "d", "a\\u0085b\\u009b31m\\u2028c\\u2029d"},
      // Bytes that are not UTF-8, a raw CSI among them, and sequences cut short.
      {"text/html\x9b" "31m\xff", "text/html\\x9b31m\\xff"},
      {"\xE2\x80", "\\xe2\\x80"},
      {"\xC0\xAF\xED\xA0\x80z", "\\xc0\\xaf\\xed\\xa0\\x80z"},
  };
  for (const auto& [message, logged] : cases) log::info("app_lib::test", message);
  std::vector<std::string> seen;
  // The capture already holds the escaped text, so escaping takes place before a record is handed
  // out and not in the sink's formatting.
  for (const auto& r : capture.of("app_lib::test")) seen.push_back(r.message);
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], cases[i].second) << i;
}

TEST(LogSink, FailsWhenTheLogFolderCannotBeMade) {
  TempDir tmp;
  // A plain file holds the name "logs", so the folder cannot be made, whatever rights the test
  // runs with.
  write_file(tmp / "app/logs", "a file where the folder should be");
  auto installed = log::install_log_sink(FolderDataDirs(tmp / "app"));
  ASSERT_FALSE(installed);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the system's own text open.
  EXPECT_EQ(installed.error().display().rfind("io error: ", 0), 0u) << installed.error().display();
}

}  // namespace
}  // namespace orvalin
