/*
 * Runs the GIO opener against a small desktop setup in a temporary folder. The suite setup writes
 * a handler script, registers it for https and points the XDG variables there before the first
 * address is opened. One test follows an address through GIO to the script and back by way of a
 * file; the other uses a scheme that has no handler.
 */
#include "shell/services/gio_url_opener.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core_fakes.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::TempDir;
using testing::write_file;

// A desktop of our own: the only handler is a script registered for https that writes the
// address it was given into a file. Nothing outside the temporary folder is opened.
class GioUrlOpenerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop = new TempDir;
    const fs::path d = desktop->path();
    // The script writes to a second name and then renames it, so once "opened" exists it holds the
    // full address.
    write_file(d / "bin/handler", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (d / "opened.tmp").string() + "\"\nmv \"" +
                                      (d / "opened.tmp").string() + "\" \"" + (d / "opened").string() + "\"\n");
    fs::permissions(d / "bin/handler", fs::perms::owner_all);
    write_file(d / "data/applications/orvtest.desktop",
               "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + (d / "bin/handler").string() +
                   " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
    write_file(d / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=orvtest.desktop\n");
    // An empty folder as the system search path keeps handlers installed on the machine out of the
    // lookup.
    fs::create_directories(d / "empty");
    ::setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (d / "empty").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (d / "empty").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  static void TearDownTestSuite() { delete desktop; }
  static TempDir* desktop;
};
TempDir* GioUrlOpenerTest::desktop = nullptr;

TEST_F(GioUrlOpenerTest, HandsTheAddressUnchangedToTheDefaultHandler) {
  // The quotes, the semicolon and $(touch x) would be altered or run if a shell ever parsed the
  // address; a file "x" in the working folder would give that away.
  const std::string url = "https://example.com/a?b=c&d=$(touch x)'\"; e";
  GioUrlOpener opener;
  ASSERT_EQ(opener.open(url), std::nullopt);
  const fs::path opened = desktop->path() / "opened";
  // The handler runs as its own process, so its file may appear after open returns. The wait ends
  // after 200 × 25 ms, about five seconds.
  for (int i = 0; i < 200 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(opened)) << "the handler was not started";
  EXPECT_EQ(file_text(opened), url);
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(GioUrlOpenerTest, AnAddressWithoutAHandlerFailsWithGiosText) {
  GioUrlOpener opener;
  // Only https is registered, so plain http finds no handler. The wording belongs to GIO, so the
  // test asks just for some text.
  auto failure = opener.open("http://example.com/");
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->empty());
}

}  // namespace
}  // namespace orvalin
