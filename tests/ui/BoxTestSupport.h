// Shared pieces of the message box and start window tests: the product skin under the
// installer's resource id, an owner window that records the messages posted to it, the AutoRun
// switch of the local settings file, and a kit window that runs a test's action once its modal
// loop is running.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/Fonts.h"
#include "kit/Messages.h"
#include "kit/Resources.h"
#include "kit/SkinArchive.h"
#include "kit/WindowImplBase.h"
#include "tests/support/TelemetrySandbox.h"

namespace ui_test {

constexpr int kSkinId = 138;
// Posted by a scripted window to itself: runs the test's action inside the modal loop.
constexpr uint32_t kRunAction = kit::WM_USER + 700;

inline std::vector<uint8_t> SkinBytes() {
  std::ifstream in(VQ_PRODUCT_SKIN_ZIP, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The product skin, registered under the installer's id (once per process).
inline const std::shared_ptr<const kit::SkinArchive>& ProductSkin() {
  static const std::shared_ptr<const kit::SkinArchive> skin = [] {
    kit::Resources::RegisterZip(kSkinId, SkinBytes());
    kit::FontSystem::Ready();  // the font loader reads the environment, which tests change
    return kit::Resources::Zip(kSkinId);
  }();
  return skin;
}

// The main window's stand-in: the product's main layout, recording the custom messages it gets.
class OwnerWindow : public kit::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "BoxTestOwner"; }
  std::string GetSkinFolder() override { return "skin\\"; }
  std::string GetSkinFile() override { return "InstallMainWnd.xml"; }
  int GetResourceID() const override { return kSkinId; }
  int64_t HandleCustomMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                              bool& handled) override {
    messages.push_back(msg);
    return WindowImplBase::HandleCustomMessage(msg, wparam, lparam, handled);
  }
  bool Open() {
    ProductSkin();
    if (!Create(0, "Owner", 0, 0, 0, 0, 650, 560)) return false;
    ShowWindow(true, true);
    return true;
  }
  int Count(uint32_t msg) const {
    int n = 0;
    for (uint32_t m : messages) n += m == msg ? 1 : 0;
    return n;
  }
  std::vector<uint32_t> messages;
};

// The local settings file beside the sandbox's program with AutoRun=1, removed at the end.
class AutoRunOn {
 public:
  AutoRunOn() : path_(vqtest::TheSandbox().BinDir() + "/vq_downloader.cfg") {
    std::ofstream(path_, std::ios::binary) << "[Settings]\nAutoRun=1\n";
  }
  ~AutoRunOn() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  AutoRunOn(const AutoRunOn&) = delete;
  AutoRunOn& operator=(const AutoRunOn&) = delete;

 private:
  std::string path_;
};

// A window class W whose test action runs once its modal loop runs, and which says when it is
// deleted.
template <class W>
class Scripted : public W {
 public:
  template <class... Args>
  explicit Scripted(std::function<void(Scripted&)> action, bool* deleted, Args&&... args)
      : W(std::forward<Args>(args)...), action_(std::move(action)), deleted_(deleted) {}
  ~Scripted() override {
    if (deleted_ != nullptr) *deleted_ = true;
  }
  void InitWindow() override {
    W::InitWindow();
    if (action_) W::PostMessage(kRunAction, 0, 0);
  }
  int64_t HandleCustomMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                              bool& handled) override {
    if (msg == kRunAction) {
      handled = true;
      action_(*this);
      return 0;
    }
    return W::HandleCustomMessage(msg, wparam, lparam, handled);
  }

 private:
  std::function<void(Scripted&)> action_;
  bool* deleted_;
};

}  // namespace ui_test
