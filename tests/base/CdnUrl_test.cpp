#include "base/CdnUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CdnUrl, MarksAnywhereInExactCase) {
  struct Case {
    const char* text;
    bool cdn;
  };
  const Case cases[] = {
      {"https://cdn.example/pkg", true},
      {"https://mycdn.example/pkg", true},  // inside a longer host
      {"https://x.example/dl.pkg", true},   // inside a file name
      {"https://download.example/dl.", true},
      {"https://CDN.example/pkg", false},  // exact case only
      {"https://DL.example/pkg", false},
      {"https://cdnexample/dl", false},  // no dot after the mark
      {"https://x.example/dl/pkg", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::IsCdnUrl(std::string_view(c.text)), c.cdn) << c.text;
    const std::string narrow = c.text;
    EXPECT_EQ(base::IsCdnUrl(std::wstring(narrow.begin(), narrow.end())), c.cdn) << c.text;
  }
}

}  // namespace
