// Pictures of the pages the installer's windows show, for demos and for tests that click through
// the real window. When the folder setting VQ_SCREENSHOT_DIR is set, each shown page is saved as
// NN-<page>.png beside NN-<page>.json, which gives the window's rectangle on the screen and the
// screen rectangles of the named controls that are visible and enabled:
//
//   {"page": "setup", "window": [left, top, right, bottom],
//    "controls": {"install_btn": [left, top, right, bottom], ...}}
//
// NN counts the pages of the process from 01. Both files appear by rename, the JSON last, so a
// reader that sees the JSON finds the picture complete. Without the setting nothing is done.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "kit/Messages.h"
#include "kit/WindowImplBase.h"

namespace ui {

// Posted to a window to save its page after the messages before it have been handled (so the
// page is laid out and placed); wParam is the page's index in kPageShotNames.
inline constexpr uint32_t UM_PAGE_SHOT = kit::WM_USER + 102;

inline constexpr const char* kPageShotNames[] = {"setup", "running", "finish", "failure",
                                                 "message"};
enum PageShot : uintptr_t { kShotSetup, kShotRunning, kShotFinish, kShotFailure, kShotMessage };

// True when VQ_SCREENSHOT_DIR is set.
bool PageShotsWanted();

// Posts UM_PAGE_SHOT for the page when pictures are wanted.
void RequestPageShot(kit::WindowImplBase& window, PageShot page);

// Saves the window's picture and its controls' rectangles now; false when not wanted or a file
// could not be written.
bool SavePageShot(kit::WindowImplBase& window, PageShot page,
                  std::initializer_list<const char*> controls);

}  // namespace ui
