/*
 * Checks how HTTP header text is read, from one line up to several header blocks in a row. Each
 * test walks a table of inputs and expected answers: first the split of a line into name and
 * value, then the comparison of names, then the search through a whole text, and last the test for
 * a finished block. The search cases rest on the rules that the first two tests pin down.
 */
#include "base/HttpHeader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A field is split at its first colon and its value loses the blanks at both ends. The Link row
// shows why the first colon counts: the later ones, in "https:" and before 8443, stay in the
// value. A name with nothing after the colon is still a field, with an empty value.
TEST(HttpHeader, ReadsRealHeaderLines) {
  struct Case {
    const char* line;
    const char* name;  // nullptr: not a field
    const char* value;
  };
  const Case cases[] = {
      {"Content-Range: bytes 0-99/1000\r\n", "Content-Range", "bytes 0-99/1000"},
      {"content-range: bytes 0-99/1000\r\n", "Content-Range", "bytes 0-99/1000"},
      {"CONTENT-range:bytes 5-9/10", "Content-Range", "bytes 5-9/10"},
      {"Access-Control-Expose-Headers: Content-Range\r\n", "Access-Control-Expose-Headers",
       "Content-Range"},
      {"Content-Location: /x\r\n", "Content-Location", "/x"},
      {"location: https://h.example/p\r\n", "Location", "https://h.example/p"},
      {"X-Cache: \t MISS from edge \t \r\n", "X-Cache", "MISS from edge"},
      {"CF-RAY: 8c1f2a3b4c5d6e7f-LAX\n", "CF-RAY", "8c1f2a3b4c5d6e7f-LAX"},
      {"X-Empty:\r\n", "X-Empty", ""},
      {"X-Empty:  \t\r\n", "X-Empty", ""},
      {"Link: <https://h.example:8443/a>", "Link", "<https://h.example:8443/a>"},
      {"HTTP/1.1 206 Partial Content\r\n", nullptr, nullptr},
      {"\r\n", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"no colon here\r\n", nullptr, nullptr},
      {": no name\r\n", nullptr, nullptr},
      {" Content-Range: bytes 0-1/2\r\n", nullptr, nullptr},  // folded continuation
      {"\tcontinued: value\r\n", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<base::HeaderField> field = base::ParseHeaderLine(c.line);
    // The row ends here because there is no field to look into and no name to compare.
    if (c.name == nullptr) {
      EXPECT_FALSE(field) << '"' << c.line << '"';
      continue;
    }
    // Must stop the test on failure, since the next lines read through the optional.
    ASSERT_TRUE(field) << '"' << c.line << '"';
    // Is ignores letter case by default, so the "content-range" row matches the name
    // "Content-Range".
    EXPECT_TRUE(field->Is(c.name)) << '"' << c.line << '"';
    EXPECT_EQ(field->value, c.value) << '"' << c.line << '"';
  }
}

TEST(HttpHeader, NamesMatchWholeAndWithoutRegardToCase) {
  struct Case {
    const char* line;
    const char* asked;
    bool match;
  };
  // The last row still parses, but its name keeps the blank: "Content-Range " has 14 characters
  // against the 13 asked for, so they differ.
  const Case cases[] = {
      {"Content-Range: x", "content-range", true},
      {"CONTENT-RANGE: x", "Content-Range", true},
      {"Access-Control-Expose-Headers: Content-Range", "Content-Range", false},
      {"Content-Location: /x", "Location", false},
      {"Location2: /x", "Location", false},
      {"X-Cache-Hits: 1", "X-Cache", false},
      {"Content-Range : x", "Content-Range", false},  // no blank allowed before the colon
  };
  for (const Case& c : cases) {
    const std::optional<base::HeaderField> field = base::ParseHeaderLine(c.line);
    // Every row has to parse, so that a false match comes from the comparison and not from a
    // rejected line.
    ASSERT_TRUE(field) << c.line;
    EXPECT_EQ(field->Is(c.asked), c.match) << c.line << " / " << c.asked;
  }
  // Letter for letter when asked to.
  const base::HeaderField ray = *base::ParseHeaderLine("CF-RAY: 1-LAX");
  // The exact mode still compares whole names: the extra "S" of "CF-RAYS" is enough to fail.
  EXPECT_TRUE(ray.Is("CF-RAY", base::NameCase::kExact));
  EXPECT_FALSE(ray.Is("cf-ray", base::NameCase::kExact));
  EXPECT_FALSE(ray.Is("CF-RAYS", base::NameCase::kExact));
}

TEST(HttpHeader, FindsTheFirstFieldOfThatNameInAWholeHeader) {
  // A redirect followed by the final answer, as a probe with redirects sees them.
  const std::string text =
      "HTTP/1.1 302 Found\r\n"
      "Content-Location: /elsewhere\r\n"
      "location: https://h.example/pkg\r\n"
      "Access-Control-Expose-Headers: Content-Range, X-Cache\r\n"
      "\r\n"
      "HTTP/1.1 200 OK\r\n"
      "X-Cache-Hits: 3\r\n"
      "X-Cache:   HIT  \r\n"
      "Content-Length: 4096\r\n"
      "Location: https://h.example/second\n"
      "\r\n";
  struct Case {
    const char* name;
    // nullopt means that no such field is found, which differs from a field with an empty value.
    std::optional<std::string_view> value;
  };
  // The empty line between the blocks does not end the search: X-Cache is found in the second
  // block, after X-Cache-Hits is passed over. Location comes from the first block, where
  // Content-Location is not taken for it. A status line has no colon here, so it cannot be found
  // as a field.
  const Case cases[] = {
      {"Location", "https://h.example/pkg"},
      {"Content-Location", "/elsewhere"},
      {"X-Cache", "HIT"},
      {"content-length", "4096"},
      {"Content-Range", std::nullopt},
      {"HTTP/1.1 200 OK", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base::FindHeaderField(text, c.name), c.value) << c.name;
  // The exact case skips "location" in the first block and reaches "Location" in the second.
  EXPECT_EQ(base::FindHeaderField(text, "Location", base::NameCase::kExact),
            "https://h.example/second");
  EXPECT_EQ(base::FindHeaderField(text, "x-cache", base::NameCase::kExact), std::nullopt);
  EXPECT_EQ(base::FindHeaderField("", "Location"), std::nullopt);
  EXPECT_EQ(base::FindHeaderField("Location: /last", "Location"), "/last");  // no line break
}

TEST(HttpHeader, OnlyATextEndingWithTheEmptyLineHoldsAWholeLastBlock) {
  struct Case {
    const char* text;
    bool complete;
  };
  // An empty line closes only the block before it, so a new status line makes the text incomplete
  // again. Line ends may be "\r\n" or "\n", even mixed. A lone "\r\n" is not complete, as no
  // header line comes before it.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 28338911\r\n\r\n", true},
      {"HTTP/1.1 302 Found\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", true},
      {"HTTP/1.1 200 OK\nContent-Length: 5\n\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\n", true},
      // Cut: after a field, inside a field, inside the closing empty line, after a whole block
      // and the next status line.
      {"HTTP/1.1 200 OK\r\nContent-Length: 28338911\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 28", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r", false},
      {"HTTP/1.1 302 Found\r\n\r\nHTTP/1.1 200 OK\r\n", false},
      {"\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(base::HeaderBlockComplete(c.text), c.complete) << c.text;
}

}  // namespace
