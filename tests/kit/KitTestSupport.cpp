/*
 * Backs the kit tests with a skin registered on demand, a window that records what reaches it, a
 * log capture and pixel measurements. RecordingWindow notes an event first, then runs the test's
 * hook, then hands it to WindowImplBase. LogRecorder objects hold no data of their own: one
 * callback appends to a single mutex-guarded list, which each new recorder empties. CountDifferent
 * builds on Pixel and Distance.
 */
#include "KitTestSupport.h"

#include <cairo.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kit/Resources.h"
#include "logging/Logging.h"

namespace kit_test {

std::vector<uint8_t> SampleSkinBytes() {
  std::ifstream in(KIT_SAMPLE_SKIN_ZIP, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RegisterSampleSkin() {
  // Takes the result of RegisterZip, so a failed registration is tried again on the next call.
  static bool done = false;
  if (done) return;
  done = kit::Resources::RegisterZip(kSkinId, SampleSkinBytes());
}

void RecordingWindow::Notify(kit::Notification& msg) {
  events.push_back(msg.type + ":" +
                   (msg.sender != nullptr ? msg.sender->GetName() : std::string("?")));
  if (on_notify) on_notify(msg);
  WindowImplBase::Notify(msg);
}

int64_t RecordingWindow::HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  messages.push_back(msg);
  if (msg == kit::WM_TIMER) timer_ids.push_back(wparam);
  // The hook sees the message before the base class acts on it, but cannot swallow it or change
  // the result.
  if (on_message) on_message(msg, wparam, lparam);
  return WindowImplBase::HandleMessage(msg, wparam, lparam);
}

void RecordingWindow::OnFinalMessage() {
  if (final_flag != nullptr) *final_flag = true;
  // Must stay last, since no member may be touched afterwards. Set delete_on_final only for
  // windows made with new.
  if (delete_on_final) delete this;
}

bool RecordingWindow::CreateDefault(kit::WindowHandle owner) {
  return Create(owner, "Kit test", 0, 0, 0, 0, 600, 400);
}

namespace {

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The callback stays installed once added, so this flag is what drops lines logged while no
  // recorder lives.
  bool active = false;
};

Lines& L() {
  static Lines l;
  return l;
}

class Dispatch : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    std::lock_guard<std::mutex> lock(L().mutex);
    if (L().active) L().lines.push_back(data->logMessage()->message());
  }
};

}  // namespace

LogRecorder::LogRecorder() {
  static bool installed = false;
  if (!installed) {
    el::Helpers::installLogDispatchCallback<Dispatch>("kit_test-recorder");
    installed = true;
  }
  // Use one recorder at a time: a second one clears the lines of the first, and whichever ends
  // first stops recording for both.
  std::lock_guard<std::mutex> lock(L().mutex);
  L().lines.clear();
  L().active = true;
}

LogRecorder::~LogRecorder() {
  std::lock_guard<std::mutex> lock(L().mutex);
  L().active = false;
}

bool LogRecorder::Contains(const std::string& part) const {
  std::lock_guard<std::mutex> lock(L().mutex);
  for (const auto& l : L().lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

std::vector<std::string> LogRecorder::Lines() const {
  std::lock_guard<std::mutex> lock(L().mutex);
  return L().lines;
}

uint32_t Pixel(cairo_surface_t* s, int x, int y) {
  // Cairo may hold pending drawing, so flush before reading the memory directly.
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  if (x < 0 || y < 0 || x >= w || y >= h) return 0;
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  uint32_t p = *reinterpret_cast<const uint32_t*>(
      data + static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 4);
  uint32_t a = p >> 24;
  if (a == 0 || a == 255) return p;
  // Undoes cairo's premultiplied alpha: with a = 128 a stored 64 becomes 64 * 255 / 128 = 127. The
  // cap keeps a channel larger than its alpha from spilling into the next one.
  auto un = [a](uint32_t c) { return std::min(255u, c * 255u / a); };
  return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
    d = std::max(d, std::abs(ca - cb));
  }
  return d;
}

// The right and bottom edges are excluded. Pixels outside the surface read as 0, so against an
// opaque background they count as different.
int CountDifferent(cairo_surface_t* s, const kit::Rect& r, uint32_t background, int tolerance) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (Distance(Pixel(s, x, y), background) > tolerance) ++n;
  return n;
}

std::string OutputPath(const std::string& name) {
  const char* dir = std::getenv("TEST_OUTPUT_DIR");
  return (dir != nullptr ? std::string(dir) + "/" : std::string()) + name;
}

}  // namespace kit_test

// ThreadSanitizer: pango hands font matching to a helper thread and waits for it with GLib's
// futex-based locks, which TSan cannot see; the reads of fontconfig's results on the main
// thread then look like races. They lie wholly inside fontconfig and pango, not in the kit.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "race:libpangoft2-1.0.so\n";
}
