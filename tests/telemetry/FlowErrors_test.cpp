// The flow error table and the raising of a code, against the sandbox's loopback collector.
#include "telemetry/FlowErrors.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TelemetrySandbox.h"
#include "tests/support/WaitUntil.h"

namespace {

using vqtest::TheSandbox;

// Walks the table once in row order. A code is "DL" and three digits, appears once, is greater
// than the one before, and is what FlowErrorCode returns for the row's enumerator.
TEST(FlowErrorTable, CodesAreWellFormedUniqueAndInOrder) {
  std::set<std::string_view> codes;
  std::string_view previous;
  for (const FlowErrorInfo& row : kFlowErrorTable) {
    const std::string_view code = row.code;
    ASSERT_EQ(code.size(), 5u) << code;
    EXPECT_EQ(code.substr(0, 2), "DL") << code;
    for (char c : code.substr(2)) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << code;
    EXPECT_TRUE(codes.insert(code).second) << "duplicate " << code;
    // Ascending in enumerator order: an enumerator cannot carry its neighbour's text.
    EXPECT_LT(previous, code);
    // Before the first row this is an empty view, which sorts before any code, so the first
    // comparison holds.
    previous = code;
    EXPECT_EQ(FlowErrorCode(row.error), code);
    EXPECT_FALSE(row.meaning.empty()) << code;
    EXPECT_FALSE(row.raisedBy.empty()) << code;
  }
}

// Raises each code once, then waits for two results: the labels of the analytics events and the
// error types of the funnel records.
TEST(FlowErrorTable, RaisingSendsTheFlowErrorEventOfEachCode) {
  ASSERT_TRUE(TheSandbox().collector.Started()) << TheSandbox().collector.Error();
  std::vector<std::string> expected;
  for (const FlowErrorInfo& row : kFlowErrorTable) {
    RaiseFlowError(row.error);
    expected.emplace_back(row.code);
  }
  std::vector<std::string> labels;
  // Waiting for "at least" also ends when too many arrive; the exact comparison afterwards then
  // fails on the extra ones.
  ASSERT_TRUE(vqtest::WaitUntil([&] {
    labels = TheSandbox().EventLabels(kFlowErrorAction);
    return labels.size() >= expected.size();
  }));
  // Arrival order is not part of the check. The expected list needs no sorting, as the table
  // itself is ascending.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, expected);
  // Each is the analytics event ("Other", "FlowError", code), and the funnel's error record.
  for (const std::string& code : expected)
    EXPECT_TRUE(TheSandbox().WaitForEvent(kFlowErrorCategory, kFlowErrorAction, code)) << code;
  std::vector<std::string> errorTypes;
  ASSERT_TRUE(vqtest::WaitUntil([&] {
    // The whole request list is read again on each poll, so entries from the previous poll must go
    // first.
    errorTypes.clear();
    for (const auto& r : TheSandbox().collector.Requests()) {
      if (r.path != "/collect") continue;
      Json::Value record;
      if (Json::Reader().parse(r.body, record) && record["actions"].isMember("MainErrorType"))
        errorTypes.push_back(record["actions"]["MainErrorType"].asString());
    }
    return errorTypes.size() >= expected.size();
  }));
  std::sort(errorTypes.begin(), errorTypes.end());
  EXPECT_EQ(errorTypes, expected);
}

}  // namespace
