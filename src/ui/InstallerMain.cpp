// vq-installer: the whole life of the installer process. It opens the skin archive it carries,
// reads the product settings it needs before any window exists, makes sure only one installer
// of the same kind runs, prepares the working folder, hands the product identity to telemetry,
// refuses an unsupported system, shows the main window and runs its loop; then it waits for the
// worker threads and the telemetry sender and releases libcurl, in that order. A thread still
// running after those bounded waits ends with the process.
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/LayoutTextSource.h"
#include "kit/Host.h"
#include "kit/MessageLoop.h"
#include "kit/Resources.h"
#include "kit/SkinArchive.h"
#include "logging/Logging.h"
#include "platform/Paths.h"
#include "platform/Resource.h"
#include "platform/SingleInstance.h"
#include "platform/StartupTimes.h"
#include "platform/SystemInfo.h"
#include "settings/LocalSettings.h"
#include "startup/FirewallException.h"
#include "startup/ProcessEntry.h"
#include "ui/InstallUIMainWnd.h"
#include "ui/MessageBoxWnd.h"
#include "ui/ProductName.h"
#include "settings/Languages.h"
#include "ui/UiLanguage.h"

namespace {

// The labels of the embedded configure/configure.xml; an empty table when the archive or the
// file is missing (every value then keeps its default).
LayoutTextTable ReadEmbeddedConfiguration() {
  std::string bytes = platform::SkinArchiveBytes();
  if (bytes.empty()) {
    VQ_LOG << " No skin archive in the executable";
    return {};
  }
  if (!kit::Resources::RegisterZip(ui::kSkinResourceId,
                                   std::vector<uint8_t>(bytes.begin(), bytes.end()))) {
    VQ_LOG << " The skin archive is not a ZIP archive";
    return {};
  }
  std::optional<std::string> xml =
      kit::Resources::Zip(ui::kSkinResourceId)->Read("configure\\configure.xml");
  if (!xml) {
    VQ_LOG << " The skin archive has no configure/configure.xml; product settings are empty";
    return {};
  }
  std::optional<LayoutTextTable> labels = LayoutTextTable::FromConfigureXml(*xml);
  if (!labels) VQ_LOG << " configure/configure.xml is not well-formed; product settings are empty";
  return labels.value_or(LayoutTextTable());
}

}  // namespace

int main() {
  namespace times = platform::startup_times;
  times::Mark("main");
  // The window needs a desktop; without one nothing can be shown or asked.
  if (!kit::UseHost(kit::HostKind::Gtk)) {
    std::fprintf(stderr,
                 "vq-installer: cannot open the display (DISPLAY or WAYLAND_DISPLAY); the "
                 "installer needs a desktop session\n");
    return 1;
  }
  times::Mark("display");

  // 1. The skin archive and the product settings read before any window exists.
  const startup::EntrySettings settings = startup::ReadEntrySettings(ReadEmbeddedConfiguration());
  times::Mark("settings");

  // 2. libcurl for every thread of the process.
  curl_global_init(CURL_GLOBAL_ALL);
  times::Mark("curl");

  // 3. An installer of the same kind already shows its window: bring it forward and end.
  const std::string windowClass = startup::WindowClassName(settings);
  if (startup::RaiseRunningInstance(windowClass, IsAutoRun())) return 0;
  times::Mark("raise");

  // 4. The single-instance lock.
  startup::InstanceLock lock(settings.downloaderId);
  switch (lock.Acquire(IsAutoRun())) {
    case startup::InstanceLock::Result::kAnotherRunning:
      VQ_LOG << " Another installer holds " << lock.Name() << "; this one ends";
      return 0;
    case startup::InstanceLock::Result::kUnavailable:
      VQ_LOG << " Single-instance lock " << lock.Name() << " cannot be made; going on without it";
      break;
    case startup::InstanceLock::Result::kMayRun: break;
  }
  times::Mark("lock");

  // 5.-7. Working folder and the product identity for telemetry.
  startup::HandOverProductIdentity(settings, startup::EntryWorkFolder(settings.downloadUrl));
  times::Mark("identity");

  // 8. A product that forbids 32-bit systems does not start on one.
  if (startup::RefuseUnsupportedSystem(settings, platform::Is64BitSystem())) {
    ShowMessageBoxWnd(MSG_NOT_SUPPORT_SYSTEM,
                      settings::LanguageForLangId(platform::UserDefaultUiLanguage()), nullptr);
    return 0;
  }

  // 9. The download URL for the log packaging.
  startup::PublishDownloadUrl(settings);
  times::Mark("system");

  // 11. The firewall lets this executable talk.
  startup::AddFirewallException(platform::ExecutablePath());
  times::Mark("firewall");

  // 12. The main window and its loop. A later start of the same installer raises it.
  auto window = std::make_unique<ui::InstallUIMainWnd>(windowClass);
  window->SetSingleInstance(&lock);
  if (!window->Create(0, ui::ProductDisplayName(settings.softwareName), 0, 0, 0, 0, 600, 400)) {
    std::fprintf(stderr, "vq-installer: the installer window cannot be built from its skin\n");
    curl_global_cleanup();
    return 1;
  }
  times::Mark("created");
  auto raiseChannel = std::make_unique<platform::SingleInstanceServer>();
  if (raiseChannel->Listen(window->GetWindowClassName()))
    raiseChannel->StartThread([w = window.get()] { w->RequestRaise(); });
  window->CenterWindow();
  window->ShowWindow(true, true);
  times::Mark("shown");
  kit::RunMessageLoop();

  // The window is gone: a later start of the installer runs on its own from now on, even
  // while this process still waits for its threads.
  raiseChannel.reset();

  // Shutdown: the lock, the window's threads, the telemetry sender; the window and libcurl go
  // only when no thread can still use them.
  std::vector<ThreadHandle*> threads = window->WorkerThreads();
  const bool ended = startup::ShutDown(lock, threads);
  return startup::EndProcess(
      ended,
      [&window] {
        window.reset();
        curl_global_cleanup();
      },
      0);
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer builds: pango hands font matching to a helper thread and waits for it with
// GLib's futex-based locks, which TSan cannot see; the main thread's reads of fontconfig's
// results then look like races inside fontconfig and pango.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "race:libpangoft2-1.0.so\n";
}
#endif
