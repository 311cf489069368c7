// Shared set-up of the install-thread tests: the loopback stand-ins of every service the install
// thread talks to (configuration service, package server, alert service, telemetry collector),
// the test installer packages made once per test binary, the embedded configuration of the test
// product, and views of what the services received.
//
// Each run of the install thread stands for one process run: it gets a fresh telemetry
// instance, and the run ends when the thread has ended and the telemetry queues are drained.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/PlanFile.h"
#include "download/EngineLimits.h"
#include "install/InstallFlowOptions.h"
#include "install/TestInstallWindow.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "config/DownloadInfoQuery.h"
#include "config/LayoutTextSource.h"
#include "settings/ScrambledStrings.h"
#include "support/WaitUntil.h"
#include "support/TelemetrySandbox.h"
#include "support/SharedBuildCache.h"
#include "support/TestServer.h"
#include "telemetry/SingleUserLog.h"

namespace install_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The test product. Its embedded Extra_download_url is a CDN address (never downloaded), whose
// last segment names the download folder ("FlowProduct_setup") and the package file
// ("FlowProduct_setup_1.0.0.1.exe").
inline constexpr const char* kProduct = "FlowProduct";
inline constexpr const char* kVersion = "1.0.0.1";
inline constexpr const char* kExe = "testproduct";
inline constexpr const char* kDownloaderId = "127";
inline constexpr const char* kExtraUrl = "https://cdn.flow.example/pkg/FlowProduct_setup.exe";
inline constexpr const char* kServedName = "FlowProduct_setup.exe";
inline constexpr const char* kPageSpanish = "https://www.flow.example/es/producto";
inline constexpr const char* kPageEnglish = "https://www.flow.example/en/product";
inline constexpr int kSpanish = 3;  // UiLanguage index; installer code "es"

// Waits on a condition; the flow's stages get a longer limit than a single request.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  return vqtest::WaitUntil(condition, limit);
}

using download_test::PlanState;
using download_test::ReadPlan;

inline std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

struct Package {
  std::string path;
  std::string md5;
  int64_t size = 0;
};

inline Package PackageAt(const std::string& path) {
  Package p;
  p.path = path;
  const std::string data = vqtest::ReadFile(path);
  p.md5 = Md5Hex(data);
  p.size = static_cast<int64_t>(data.size());
  return p;
}

// Runs a program and waits for it; its exit code (-1 when it did not start or end in time).
inline int RunProgram(const std::vector<std::string>& argv, int timeoutMs = 300000) {
  const int pid = platform::SpawnProcess(argv);
  if (pid <= 0) return -1;
  int code = -1;
  if (platform::WaitProcess(pid, timeoutMs, &code) != platform::WaitResult::kExited) {
    platform::TerminateProcess(pid);
    platform::WaitProcess(pid, 10000);
    return -1;
  }
  return code;
}

// The services and packages of the whole test binary.
struct FlowServices {
  vqtest::TelemetrySandbox& env = vqtest::TheSandbox();
  vqtest::TestServer packages{{.handler = vqtest::TestsSourcePath("download/range_handler.py")}};
  vqtest::TestServer config{{.handler = vqtest::TestsSourcePath("config/config_service_handler.py")}};
  vqtest::TestServer alerts{{.initialState = vqtest::JsonObject{{"status", 200}, {"body", "ok"}}}};

  Package signedPkg, unsignedPkg, tamperedPkg;  // 2 MiB of payload
  Package slowPkg;                              // waits 60 s before it finishes
  Package bigPkg;                               // three download ranges
  Package tinyPkg;                              // below the engine's 1 MiB floor
  std::string openerLog;
  std::string error;

  FlowServices() {
    if (!packages.Started()) error += "package server: " + packages.Error() + "\n";
    if (!config.Started()) error += "configuration service: " + config.Error() + "\n";
    if (!alerts.Started()) error += "alert service: " + alerts.Error() + "\n";
    setenv("VQ_CONFIG_HOST", config.HostPort().c_str(), 1);
    setenv("VQ_CONFIG_HOST_CN", config.HostPort().c_str(), 1);
    setenv("VQ_ALERT_URL", alerts.BaseUrl().c_str(), 1);
    setenv("VQ_NETWORK_ALIVE", "1", 1);  // a loopback-only machine still counts as online

    // The product page opener records the page it was asked to open.
    openerLog = env.Path("opened-pages.txt");
    const std::string opener = env.Path("bin/open-page.sh");
    vqtest::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openerLog + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    setenv("VQ_URL_OPENER", opener.c_str(), 1);

    const std::string packagesDir = SharedPackageDir();
    if (packagesDir.empty()) return;
    const std::string main = packagesDir + "/main";
    setenv("VQ_SIGNING_ANCHORS", (main + "/anchors.pem").c_str(), 1);
    signedPkg = PackageAt(main + "/FlowProduct_setup.sh");
    unsignedPkg = PackageAt(main + "/FlowProduct_setup-unsigned.sh");
    tamperedPkg = PackageAt(main + "/FlowProduct_setup-tampered.sh");
    slowPkg = PackageAt(packagesDir + "/slow/FlowProduct_setup.sh");
    bigPkg = PackageAt(packagesDir + "/big/FlowProduct_setup.sh");
    vqtest::WriteFile(env.Path("tiny.sh"), "#!/bin/sh\n" + std::string(1000, '#') + "\nexit 0\n");
    tinyPkg = PackageAt(env.Path("tiny.sh"));
    if (bigPkg.size <= 2 * 4194304) error += "the big package does not span three ranges\n";
  }

  // The packages are made once per day and script version and shared by every test process of
  // the build.
  std::string SharedPackageDir() {
    const std::string key =
        Md5Hex(vqtest::ReadFile(VQ_MAKE_TEST_PACKAGE) + VQ_INSTALLER_SOURCE_SWITCH).substr(0, 12);
    std::string failure;
    const std::string dir = vqtest::SharedBuiltSet(
        VQ_FLOW_PACKAGE_CACHE, key,
        [this](const std::string& set) {
          const std::vector<std::string> signer = {"--cert", set + "/main/pki/signer.pem", "--key",
                                                   set + "/main/pki/signer.key"};
          std::vector<std::string> slow = {"--out-dir", set + "/slow", "--size-mib", "1", "--delay", "60"};
          slow.insert(slow.end(), signer.begin(), signer.end());
          std::vector<std::string> big = {"--out-dir", set + "/big", "--size-mib", "7"};
          big.insert(big.end(), signer.begin(), signer.end());
          const bool made = Make({"--out-dir", set + "/main", "--size-mib", "2"}) && Make(slow) && Make(big);
          return made ? std::string() : std::string("making the packages failed");
        },
        &failure);
    if (dir.empty()) error += failure + "\n";
    return dir;
  }

  bool Make(std::vector<std::string> options) {
    std::vector<std::string> argv = {"/bin/sh", VQ_MAKE_TEST_PACKAGE, "--name", "FlowProduct_setup",
                                     "--product", kProduct, "--version", kVersion, "--exe", kExe,
                                     "--source-switch", VQ_INSTALLER_SOURCE_SWITCH};
    argv.insert(argv.end(), options.begin(), options.end());
    const int code = RunProgram(argv);
    if (code != 0) error += "make-test-package " + options[1] + " ended with " + std::to_string(code) + "\n";
    return code == 0;
  }
};

inline FlowServices& Services() {
  static FlowServices* services = new FlowServices();  // servers stop at process exit
  return *services;
}

// --- Configuration ----------------------------------------------------------------------------

// The embedded configuration of the test product (the main window's invisible labels).
inline LayoutTextTable EmbeddedLabels(const std::string& downloadUrl, const std::string& md5) {
  return LayoutTextTable({{"Downloader_id", kDownloaderId},
                          {"Software_id", "0"},
                          {"Site_id", "61"},
                          {"Language_id", "1033"},
                          {"Software_name", kProduct},
                          {"Software_version", kVersion},
                          {GetProcessNameKey(), kExe},
                          {"Install_url", ""},
                          {"Download_url", downloadUrl},
                          {"Extra_download_url", kExtraUrl},
                          {"Md5", md5},
                          {"Filesize", ""},
                          {"Md5_extra", ""},
                          {"NeedStart_flag", "1"},
                          {"admin_flag", "1"},
                          {"MainPid", "2739"},
                          {"InstallTimeout", "600"},
                          {"product_url_english", kPageEnglish},
                          {"product_url_spanish", kPageSpanish}});
}

// A configuration-service answer for the test product.
inline std::string ServiceAnswer(const std::string& downloadUrl, const std::string& md5,
                                 const std::string& extraUrl = kExtraUrl) {
  return "<Downloader><Downloader_id>127</Downloader_id><Site_id>61</Site_id>"
         "<Software_name>FlowProduct</Software_name><Software_version>1.0.0.1</Software_version>"
         "<" + GetProcessNameKey() + ">testproduct</" + GetProcessNameKey() + ">"
         "<Download_url>" + downloadUrl + "</Download_url>"
         "<Extra_download_url>" + extraUrl + "</Extra_download_url>"
         "<Md5>" + md5 + "</Md5><Downloader_type>2</Downloader_type>"
         "<Downloader_config>0</Downloader_config></Downloader>";
}

// --- What the services received ---------------------------------------------------------------

inline int LastSeq(const vqtest::TestServer& server) {
  const auto requests = server.Requests();
  return requests.empty() ? 0 : requests.back().seq;
}

inline std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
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
  else
    key += "|";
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
      return ::testing::AssertionFailure() << "missing or out of order: " << want << "\nreceived:" << all;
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
      return (it->tls ? "https://" : "http://") + Services().config.HostPort() + it->path + "?" + it->query;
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
