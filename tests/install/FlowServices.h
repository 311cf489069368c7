// The loopback stand-ins of every service the install thread talks to, one set per test binary:
// the configuration service (services/config_service_handler.py), the package host
// (services/range_handler.py), the alert service and, from the telemetry sandbox, the
// collector; with the packages the package host serves (FlowPackages.h) and a page opener that
// records the product pages it was asked to open. The settings point the program at them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/install/FlowPackages.h"
#include "platform/EnvironmentSettings.h"
#include "tests/support/Files.h"
#include "tests/support/Json.h"
#include "tests/support/TelemetrySandbox.h"
#include "tests/support/TestServer.h"

namespace install_test {

struct FlowServices : FlowPackages {
  vqtest::TelemetrySandbox& env = vqtest::TheSandbox();
  vqtest::TestServer packages{{.handler = vqtest::ServicesPath("range_handler.py")}};
  vqtest::TestServer config{{.handler = vqtest::ServicesPath("config_service_handler.py")}};
  vqtest::TestServer alerts{{.initialState = vqtest::JsonObject{{"status", 200}, {"body", "ok"}}}};
  std::string openerLog;  // the pages opened, one a line

  FlowServices() : FlowPackages(vqtest::TheSandbox().sandbox.Root()) {
    if (!packages.Started()) error += "package server: " + packages.Error() + "\n";
    if (!config.Started()) error += "configuration service: " + config.Error() + "\n";
    if (!alerts.Started()) error += "alert service: " + alerts.Error() + "\n";
    setenv(platform::env::kConfigHost, config.HostPort().c_str(), 1);
    setenv(platform::env::kConfigHostCn, config.HostPort().c_str(), 1);
    setenv(platform::env::kAlertUrl, alerts.BaseUrl().c_str(), 1);
    setenv(platform::env::kNetworkAlive, "1", 1);  // a loopback-only machine still counts as online
    if (!anchors.empty()) setenv(platform::env::kSigningAnchors, anchors.c_str(), 1);

    openerLog = env.Path("opened-pages.txt");
    const std::string opener = env.Path("bin/open-page.sh");
    vqtest::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openerLog + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    setenv(platform::env::kUrlOpener, opener.c_str(), 1);
  }
};

inline FlowServices& Services() {
  static FlowServices* services = new FlowServices();  // servers stop at process exit
  return *services;
}

}  // namespace install_test
