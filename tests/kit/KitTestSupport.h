// Shared pieces of the kit tests: the sample skin, a window that records what it is told,
// a recorder of log lines, and pixel access for renderings.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kit/WindowImplBase.h"

typedef struct _cairo_surface cairo_surface_t;

namespace kit_test {

constexpr int kSkinId = 7;

// The sample skin archive made at build time.
std::vector<uint8_t> SampleSkinBytes();
// Registers the sample skin under kSkinId (once per process).
void RegisterSampleSkin();

// A window on the sample skin that records notifications ("type:sender") and messages.
class RecordingWindow : public kit::WindowImplBase {
 public:
  explicit RecordingWindow(std::string file = "main.xml") : file_(std::move(file)) {}
  std::string GetWindowClassName() const override { return "KitTestWindow"; }
  std::string GetSkinFolder() override { return "skin\\"; }
  std::string GetSkinFile() override { return file_; }
  int GetResourceID() const override { return kSkinId; }

  void Notify(kit::Notification& msg) override;
  int64_t HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
  void OnFinalMessage() override;
  void InitWindow() override { ++init_calls; }
  void OnPainted() override { ++paints; }

  // Creates the window at (0,0) with the layout's size.
  bool CreateDefault(kit::WindowHandle owner = 0);

  std::vector<std::string> events;   // notifications, in order
  std::vector<uint32_t> messages;    // messages handled, in order
  std::vector<uintptr_t> timer_ids;  // WM_TIMER ids, in order
  std::function<void(uint32_t, uintptr_t, intptr_t)> on_message;
  std::function<void(kit::Notification&)> on_notify;
  int init_calls = 0;
  int paints = 0;
  bool* final_flag = nullptr;  // set when OnFinalMessage runs
  bool delete_on_final = false;

 private:
  std::string file_;
};

// Log lines of the "default" logger while it lives.
class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  bool Contains(const std::string& part) const;
  std::vector<std::string> Lines() const;
};

// A pixel of a rendering as 0xAARRGGBB (not premultiplied for opaque pixels).
uint32_t Pixel(cairo_surface_t* s, int x, int y);
// Colour distance (largest channel difference).
int Distance(uint32_t a, uint32_t b);
// Counts pixels in a rectangle that differ from `background` by more than `tolerance`.
int CountDifferent(cairo_surface_t* s, const kit::Rect& r, uint32_t background, int tolerance = 40);
// Where the test writes its pictures (the test's working folder or $TEST_OUTPUT_DIR).
std::string OutputPath(const std::string& name);

}  // namespace kit_test
