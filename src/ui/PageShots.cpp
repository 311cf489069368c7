/*
 * Saves the page a window shows as a picture plus a JSON description, but only when the
 * environment names a folder. RequestPageShot posts a message, and the window that receives it
 * calls SavePageShot, which numbers the pair from one counter shared by the windows of the
 * process.
 */
#include "ui/PageShots.h"

#include <json/json.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/Files.h"
#include "kit/Control.h"
#include "logging/Logging.h"
#include "platform/EnvironmentSettings.h"

namespace ui {
namespace {

std::atomic<int> g_nextShot{1};

std::string ShotFolder() {
  const char* dir = std::getenv(platform::env::kScreenshotDir);
  return dir != nullptr ? dir : "";
}

Json::Value RectJson(int left, int top, int right, int bottom) {
  Json::Value r(Json::arrayValue);
  for (int v : {left, top, right, bottom}) r.append(v);
  return r;
}

}  // namespace

bool PageShotsWanted() { return !ShotFolder().empty(); }

void RequestPageShot(kit::WindowImplBase& window, PageShot page) {
  if (PageShotsWanted()) window.PostMessage(UM_PAGE_SHOT, page, 0);
}

bool SavePageShot(kit::WindowImplBase& window, PageShot page,
                  std::initializer_list<const char*> controls) {
  const std::string folder = ShotFolder();
  // Returns before the counter moves, so a refused request leaves no gap in the numbers.
  if (folder.empty() || page >= std::size(kPageShotNames)) return false;
  char stem[64];
  // The third picture, if it is of page index 2, is named 03-finish.
  std::snprintf(stem, sizeof stem, "%02d-%s", g_nextShot.fetch_add(1), kPageShotNames[page]);
  const std::filesystem::path base = std::filesystem::path(folder) / stem;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  const std::string png = base.string() + ".png";
  const std::string pngTemp = png + ".part";
  bool ok = window.SaveAsPng(pngTemp);
  // Overwrites ec, so an earlier error from creating the folder is not carried into the result.
  if (ok) std::filesystem::rename(pngTemp, png, ec);
  ok = ok && !ec;

  const kit::Rect w = window.GetWindowRect();
  Json::Value root(Json::objectValue);
  root["page"] = kPageShotNames[page];
  root["window"] = RectJson(w.left, w.top, w.right, w.bottom);
  Json::Value found(Json::objectValue);
  for (const char* name : controls) {
    const kit::Control* c = window.FindControl(name);
    if (c == nullptr || !c->IsVisible() || !c->IsEnabled()) continue;
    const kit::Rect& r = c->GetPos();
    // Control positions count from the window's corner: 20 in a window at 100 gives 120 on the
    // screen.
    found[name] = RectJson(w.left + r.left, w.top + r.top, w.left + r.right, w.top + r.bottom);
  }
  root["controls"] = found;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  ok = base::WriteFileAtomically(base.string() + ".json", Json::writeString(writer, root)) && ok;
  VQ_LOG << " Page picture " << stem << (ok ? " saved" : " could not be saved");
  return ok;
}

}  // namespace ui
