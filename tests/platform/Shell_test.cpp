/*
 * Checks which addresses OpenUrl passes on and in what form, with a small shell script in place of
 * the real opener. MakeRecorder installs the script through VQ_URL_OPENER, and the tests wait for
 * the file in which it records its arguments. Refused addresses must leave no such file; accepted
 * ones must arrive as a single argument. The last test follows ShowInFileManager down to the same
 * opener when there is no session bus.
 */
#include "platform/Shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "PlatformTestSupport.h"

namespace {

using namespace platform;
using vqtest::Sandbox;

// An opener that records its arguments, one NUL-terminated item each.
std::string MakeRecorder(const Sandbox& box) {
  // The script writes to a .part file and then renames it, so "opened" appears with its content
  // complete. A test that waits for the name can therefore read it at once.
  const std::string script = box.Path("opener.sh");
  platform_test::WriteFile(script,
                           "#!/bin/sh\n"
                           "out=\"$(dirname \"$0\")/opened\"\n"
                           "printf '%s\\0' \"$@\" > \"$out.part\"\n"
                           "mv \"$out.part\" \"$out\"\n");
  ::chmod(script.c_str(), 0755);
  ::setenv("VQ_URL_OPENER", script.c_str(), 1);
  return box.Path("opened");
}

TEST(OpenUrl, RefusesEverythingButHttpAndHttps) {
  Sandbox box;
  const std::string opened = MakeRecorder(box);
  // Besides other schemes the list has near misses: one slash or none after the colon, an empty
  // host, a leading blank, and blanks or control characters further in. "FILE:" in capitals must
  // fare no better than "file:".
  const char* refused[] = {"file:///etc/passwd",
                           "FILE:///etc/passwd",
                           "javascript:alert(1)",
                           "ftp://example.com/x",
                           "data:text/html,<script>alert(1)</script>",
                           "mailto:a@example.com",
                           "/usr/bin/xterm",
                           "--help",
                           "http:/example.com",
                           "https://",
                           "http://",
                           "https:///path",
                           "https://example.com/a b",
                           "https://example.com/\nfile:///x",
                           "http://example.com/\t",
                           " https://example.com",
                           "httpx://example.com",
                           "",
                           "vbscript:msgbox",
                           "smb://host/share",
                           "https:example.com"};
  for (const char* url : refused) {
    EXPECT_FALSE(IsOpenableUrl(url)) << url;
    // OpenUrl must refuse on its own, without relying on the caller to have asked IsOpenableUrl
    // first.
    EXPECT_FALSE(OpenUrl(url)) << url;
  }
  // Refusal happens before anything starts.
  EXPECT_FALSE(platform_test::Exists(opened));
}

TEST(OpenUrl, RunsTheOpenerWithTheUrlAsOneArgument) {
  Sandbox box;
  const std::string opened = MakeRecorder(box);
  // The first address would run commands or split if it passed through a shell; the second shows
  // that the scheme is accepted in capitals and handed on without a change of case.
  const std::string urls[] = {
      "https://example.com/product?lang=de&x=$(id);rm%20-rf%20~&y=`id`|z",
      "HTTP://Example.COM:8080/path#frag",
      "https://example.com/'quoted'\"double\"",
  };
  for (const std::string& url : urls) {
    // The record of the previous address would satisfy the wait below before the new opener has
    // run.
    std::filesystem::remove(opened);
    EXPECT_TRUE(IsOpenableUrl(url));
    ASSERT_TRUE(OpenUrl(url)) << url;
    ASSERT_TRUE(platform_test::WaitUntil([&] { return platform_test::Exists(opened); })) << url;
    EXPECT_EQ(platform_test::SplitNul(platform_test::ReadFile(opened)),
              std::vector<std::string>{url});
  }
}

TEST(OpenUrl, MissingOpenerIsAFailure) {
  Sandbox box;
  ::setenv("VQ_URL_OPENER", box.Path("no-such-opener").c_str(), 1);
  // The address is acceptable, so the false result can only come from the opener that could not be
  // started.
  EXPECT_FALSE(OpenUrl("https://example.com/"));
}

TEST(ShowInFileManager, FallsBackToOpeningTheFolder) {
  Sandbox box;  // no session bus: DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are cleared
  const std::string opened = MakeRecorder(box);
  // The blank in the folder name shows that the path, too, reaches the opener as one argument.
  std::filesystem::create_directories(box.Path("temp/work dir"));
  const std::string file = box.Path("temp/work dir/package.exe");
  platform_test::WriteFile(file, "x");
  // Without a bus the file itself cannot be pointed out, so the opener gets its parent folder, in
  // canonical form.
  ASSERT_TRUE(ShowInFileManager(file));
  ASSERT_TRUE(platform_test::WaitUntil([&] { return platform_test::Exists(opened); }));
  EXPECT_EQ(
      platform_test::SplitNul(platform_test::ReadFile(opened)),
      std::vector<std::string>{std::filesystem::canonical(box.Path("temp/work dir")).string()});
  EXPECT_FALSE(ShowInFileManager(""));
}

}  // namespace
