// The flow error of a failed download attempt follows the download results' table, for every
// result the engine produces and for values it does not; the internals pages show the flow
// error table and the download results' table as they are.
#include "install/DownloadFlowError.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "download/DownloadTypes.h"
#include "install/InstallMessages.h"
#include "tests/support/Files.h"

namespace {

TEST(DownloadFlowError, EveryFailedResultMapsAsTheTableSays) {
  // Every value around the engine's range: its results, the unused numbers (14 among them, the
  // window's "no usable address"), negatives and large values.
  for (int result = -2; result <= 40; ++result) {
    if (result == DOWNLOAD_SUCCESS) continue;
    const DownloadResultInfo* row = FindDownloadResult(result);
    EXPECT_EQ(IsKnownDownloadResult(result), row != nullptr) << result;
    const FlowError expected = row != nullptr ? *row->flowError : kOtherDownloadResultFlowError;
    EXPECT_EQ(FlowErrorCode(DownloadFlowError(result)), FlowErrorCode(expected))
        << result << " " << DownloadResultName(result);
  }
  EXPECT_EQ(DownloadFlowError(static_cast<int>(kNoUsableDownloadUrl)), FlowError::DL017);
  EXPECT_STREQ(DownloadResultName(static_cast<int>(kNoUsableDownloadUrl)), "UNKNOWN");
  EXPECT_STREQ(DownloadResultName(CDN_FAIL), "CDN_FAIL");
}

TEST(DownloadFlowError, EveryFailureTheEngineProducesHasItsOwnCode) {
  std::set<std::string_view> codes;
  for (const DownloadResultInfo& row : kDownloadResultTable) {
    if (row.value == DOWNLOAD_SUCCESS) continue;
    const std::string_view code = FlowErrorCode(DownloadFlowError(row.value));
    EXPECT_NE(code, FlowErrorCode(kOtherDownloadResultFlowError)) << row.name;
    EXPECT_TRUE(codes.insert(code).second) << "second result for " << code;
  }
}

// The cells of the rows of a Markdown table whose first cell passes `keep`, backticks removed.
std::vector<std::vector<std::string>> TableRows(const std::string& page, bool (*keep)(char)) {
  std::vector<std::vector<std::string>> rows;
  size_t start = 0;
  while (start < page.size()) {
    size_t end = page.find('\n', start);
    if (end == std::string::npos) end = page.size();
    const std::string line = page.substr(start, end - start);
    start = end + 1;
    if (line.size() < 3 || line[0] != '|' || !keep(line[2])) continue;
    std::vector<std::string> cells;
    size_t cell = 1;
    while (cell < line.size()) {
      size_t bar = line.find(" | ", cell);
      if (bar == std::string::npos) bar = line.rfind('|');
      if (bar < cell) break;
      std::string text = line.substr(cell, bar - cell);
      std::erase(text, '`');
      const size_t first = text.find_first_not_of(' ');
      const size_t last = text.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : text.substr(first, last - first + 1));
      cell = bar + 2;
      if (bar == line.size() - 1) break;
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

TEST(DownloadFlowError, TheFlowErrorsPageShowsTheTable) {
  const std::string page = vqtest::ReadFile(std::string(VQ_INTERNALS_DOCS) + "/flow-errors.md");
  ASSERT_FALSE(page.empty());
  const auto rows = TableRows(page, [](char c) { return c == 'D'; });
  ASSERT_EQ(rows.size(), kFlowErrorCount);
  for (size_t i = 0; i < kFlowErrorCount; ++i) {
    const FlowErrorInfo& row = kFlowErrorTable[i];
    SCOPED_TRACE(std::string(row.code));
    std::string notice(row.notice);
    ASSERT_EQ(rows[i].size(), 4u);
    EXPECT_EQ(rows[i][0], row.code);
    EXPECT_EQ(rows[i][1], row.meaning);
    EXPECT_EQ(rows[i][2], row.raisedBy);
    EXPECT_EQ(rows[i][3], notice);
  }
}

// What the window shows, as the download-engine page writes it.
std::string WindowShows(const DownloadResultInfo& row) {
  std::string box;
  switch (row.box) {
    case DownloadFailureBox::kNone: return "";
    case DownloadFailureBox::kUrlFail: box = "MSG_URL_FAIL"; break;
    case DownloadFailureBox::kInternetFail: box = "MSG_INTERNET_FAIL"; break;
    case DownloadFailureBox::kInternetTimeout: box = "MSG_INTERNET_TIMEOUT"; break;
  }
  return row.countsRequest ? box + ", and the request counter counts one more" : box;
}

TEST(DownloadFlowError, TheDownloadEnginePageShowsTheResults) {
  const std::string page = vqtest::ReadFile(std::string(VQ_INTERNALS_DOCS) + "/download-engine.md");
  const size_t section = page.find("## Result codes");
  ASSERT_NE(section, std::string::npos);
  const std::string part = page.substr(section, page.find("\n## ", section + 1) - section);
  const auto rows = TableRows(part, [](char c) { return c >= '0' && c <= '9'; });
  ASSERT_EQ(rows.size(), std::size(kDownloadResultTable));
  for (size_t i = 0; i < rows.size(); ++i) {
    const DownloadResultInfo& row = kDownloadResultTable[i];
    SCOPED_TRACE(std::string(row.name));
    ASSERT_EQ(rows[i].size(), 5u);
    EXPECT_EQ(rows[i][0], std::to_string(row.value));
    EXPECT_EQ(rows[i][1], row.name);
    EXPECT_EQ(rows[i][2], row.flowError ? std::string(FlowErrorCode(*row.flowError)) : "");
    EXPECT_EQ(rows[i][3], WindowShows(row));
    EXPECT_EQ(rows[i][4], row.when);
  }
}

}  // namespace
