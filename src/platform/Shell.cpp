// Handing URLs and files to the desktop: an opener program started with an argv, never a shell.
#include "platform/Shell.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/Files.h"
#include "platform/Detail.h"
#include "platform/EnvironmentSettings.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace platform {

namespace {

// Whether the program can be started by name: the same search the process launcher makes.
bool OnPath(const std::string& name) {
  return !base::FindInPath(name, detail::Env("PATH")).empty();
}

// The opener's argv without its target: $VQ_URL_OPENER, else xdg-open, else "gio open".
std::vector<std::string> OpenerCommand() {
  std::string forced = detail::Env(env::kUrlOpener);
  if (!forced.empty()) return {forced};
  if (OnPath("xdg-open")) return {"xdg-open"};
  if (OnPath("gio")) return {"gio", "open"};
  return {};
}

bool RunOpener(const std::string& target) {
  std::vector<std::string> argv = OpenerCommand();
  if (argv.empty()) return false;
  argv.push_back(target);
  SpawnOptions options;
  options.detach = true;
  options.as_desktop_user = true;  // browsers and file managers refuse to run as root
  return SpawnProcess(argv, options) > 0;
}

bool SessionBusReachable() {
  if (!detail::Env("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  std::string runtime = detail::Env("XDG_RUNTIME_DIR");
  struct stat st;
  return !runtime.empty() && ::stat((runtime + "/bus").c_str(), &st) == 0;
}

bool ShowItemsOverDbus(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  bool ok = false;
  if (uri != nullptr) {
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    ok = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_free(uri);
  }
  g_object_unref(bus);
  return ok;
}

}  // namespace

bool IsOpenableUrl(const std::string& url) {
  std::string lower = detail::ToLowerAscii(url);
  size_t host;
  if (lower.rfind("https://", 0) == 0) host = 8;
  else if (lower.rfind("http://", 0) == 0) host = 7;
  else return false;
  if (host >= url.size() || url[host] == '/' || url[host] == '?' || url[host] == '#') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f)
      return false;  // blanks and control characters never belong in a URL
  return true;
}

bool OpenUrl(const std::string& url) {
  if (!IsOpenableUrl(url)) return false;
  return RunOpener(url);
}

bool ShowInFileManager(const std::string& path) {
  if (path.empty()) return false;
  std::string full = LongPath(path);
  if (full.empty() || full.front() != '/') return false;
  // As root the session bus (if any) is root's, not the desktop user's: use the opener, which
  // runs as the desktop user.
  const bool acting_for_user =
      ::geteuid() == 0 && (!detail::Env("PKEXEC_UID").empty() || !detail::Env("SUDO_UID").empty());
  if (!acting_for_user && SessionBusReachable() && ShowItemsOverDbus(full)) return true;
  std::string folder = full;
  struct stat st;
  if (::stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    auto slash = full.find_last_of('/');
    folder = slash == 0 ? "/" : full.substr(0, slash);
  }
  return RunOpener(folder);
}

}  // namespace platform
