// What the install-flow tests look at after a run: the requests each stand-in received
// (positions before and after a run, GA4 hits, funnel records, ranges asked for, alert bodies,
// configuration queries), ordered matching of what arrived, and the processes the installer left.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/install/FlowServices.h"
#include "platform/Process.h"
#include "tests/support/Files.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitUntil.h"

namespace install_test {

using namespace std::chrono_literals;

// Waits on a condition; the flow's stages get a longer limit than a single request.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = 30s) {
  return vqtest::WaitUntil(condition, limit);
}

// --- What the services received ---------------------------------------------------------------

inline int LastSeq(const vqtest::TestServer& server) {
  const auto requests = server.Requests();
  return requests.empty() ? 0 : requests.back().seq;
}

inline std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A GA4 hit as (category, action, label).
struct Hit {
  std::string category, action, label;
};

// Positions of every request of each server when a run began.
struct Marks {
  int collector = 0, packages = 0, config = 0, alerts = 0;
};

inline Marks MarkNow() {
  FlowServices& s = Services();
  return {LastSeq(s.env.collector), LastSeq(s.packages), LastSeq(s.config), LastSeq(s.alerts)};
}

inline std::vector<Hit> Ga4Hits(int fromSeq, int toSeq = 1 << 30) {
  std::vector<Hit> out;
  for (const auto& r : Services().env.collector.Requests()) {
    if (r.seq <= fromSeq || r.seq > toSeq || r.path != "/g/collect") continue;
    std::map<std::string, std::string> q;
    size_t pos = 0;
    while (pos <= r.query.size()) {
      size_t amp = r.query.find('&', pos);
      if (amp == std::string::npos) amp = r.query.size();
      const std::string pair = r.query.substr(pos, amp - pos);
      const size_t eq = pair.find('=');
      if (eq != std::string::npos) q[pair.substr(0, eq)] = PercentDecode(pair.substr(eq + 1));
      pos = amp + 1;
    }
    out.push_back({q["ep.vq_category"], q["ep.vq_action"], q["ep.vq_label"]});
  }
  return out;
}

// The funnel records (analytics records) in arrival order.
inline std::vector<Json::Value> FunnelRecords(int fromSeq, int toSeq = 1 << 30) {
  std::vector<Json::Value> out;
  for (const auto& r : Services().env.collector.Requests()) {
    if (r.seq <= fromSeq || r.seq > toSeq || (r.path != "/collect" && r.path != "/collector"))
      continue;
    Json::Value v;
    Json::Reader().parse(r.body, v);
    out.push_back(v);
  }
  return out;
}

// A funnel record in short form: "category|action|core function|step" (the last two empty when
// the record has no core function).
inline std::string FunnelKey(const Json::Value& record) {
  const Json::Value& a = record["actions"];
  std::string key = a["event_category"].asString() + "|" + a["event_action"].asString() + "|";
  if (a.isMember("core_func_name"))
    key += a["core_func_name"].asString() + "|" + std::to_string(a["func_step"].asInt());
  else key += "|";
  return key;
}

// Checks that `expected` occurs in `actual` in this order (other items may come between).
// "*" in an expected item matches any text of that field.
inline ::testing::AssertionResult InOrder(const std::vector<std::string>& actual,
                                          const std::vector<std::string>& expected) {
  auto matches = [](const std::string& want, const std::string& got) {
    std::vector<std::string> w, g;
    std::stringstream ws(want), gs(got);
    for (std::string part; std::getline(ws, part, '|');) w.push_back(part);
    for (std::string part; std::getline(gs, part, '|');) g.push_back(part);
    if (want.size() && want.back() == '|') w.push_back("");
    if (got.size() && got.back() == '|') g.push_back("");
    if (w.size() != g.size()) return false;
    for (size_t i = 0; i < w.size(); ++i)
      if (w[i] != "*" && w[i] != g[i]) return false;
    return true;
  };
  size_t at = 0;
  for (const std::string& want : expected) {
    while (at < actual.size() && !matches(want, actual[at])) ++at;
    if (at == actual.size()) {
      std::string all;
      for (const auto& a : actual) all += "\n  " + a;
      return ::testing::AssertionFailure()
             << "missing or out of order: " << want << "\nreceived:" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

inline std::vector<std::string> HitKeys(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  for (const Hit& h : hits) out.push_back(h.category + "|" + h.action + "|" + h.label);
  return out;
}

inline std::vector<std::string> Labels(const std::vector<Hit>& hits, const std::string& action) {
  std::vector<std::string> out;
  for (const Hit& h : hits)
    if (h.action == action) out.push_back(h.label);
  return out;
}

// Bytes the GET range requests after fromSeq asked for, each range clipped to size.
inline int64_t RequestedBytes(int fromSeq, int64_t size) {
  return vqtest::RangeBytesRequested(Services().packages, fromSeq, size);
}

// The full query URL the configuration service received last.
inline std::string LastQueryUrl() {
  const auto requests = Services().config.Requests();
  for (auto it = requests.rbegin(); it != requests.rend(); ++it)
    if (it->path == "/queryDownloader")
      return (it->tls ? "https://" : "http://") + Services().config.HostPort() + it->path + "?" +
             it->query;
  return "";
}

inline std::vector<std::string> AlertBodies(int fromSeq) {
  std::vector<std::string> out;
  for (const auto& r : Services().alerts.Requests())
    if (r.seq > fromSeq && r.method == "POST") {
      EXPECT_EQ(r.path, "/api/exception/send");
      out.push_back(r.body);
    }
  return out;
}

// --- Processes the installer left ---------------------------------------------------------------

inline std::string CommandLineOf(int pid) {
  std::string text = vqtest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

inline int ParentOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  char state = 0;
  int parent = 0;
  rest >> state >> parent;
  return parent;
}

// Living processes of this test process's tree whose command line contains needle, with their
// descendants.
inline std::vector<int> ProcessesRunning(const std::string& needle) {
  std::vector<int> all;
  for (const auto& e : platform::ListProcesses())
    if (e.pid > 0 && platform::ProcessAlive(e.pid)) all.push_back(e.pid);
  const int self = platform::CurrentProcessId();
  std::vector<int> found;
  for (int pid : all)
    if (ParentOf(pid) == self && CommandLineOf(pid).find(needle) != std::string::npos)
      found.push_back(pid);
  for (size_t i = 0; i < found.size(); ++i)
    for (int pid : all)
      if (ParentOf(pid) == found[i] && std::find(found.begin(), found.end(), pid) == found.end())
        found.push_back(pid);
  return found;
}

}  // namespace install_test
