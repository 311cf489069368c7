// The one loop of the kit: GLib's default main context drives timers, posted messages, modal
// loops and (with a display) GTK's events. Messages are delivered in the order they were
// posted, also while a modal loop runs inside a handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kit/Messages.h"

namespace kit {

class WindowImplBase;

// Runs the main loop until PostQuitMessage; returns its code.
int RunMessageLoop();
// Ends the main loop (and any modal loop running in it). Main thread.
void PostQuitMessage(int code);
bool IsQuitting();

// Queues a message for a window; safe from any thread. False when the handle is 0.
// A message for a window that is gone by delivery time is dropped.
bool PostMessage(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
// Queues a click on the control `name` of a window; safe from any thread.
bool PostClick(WindowHandle window, const std::string& name);
// Runs fn on the main loop; safe from any thread.
void PostTask(std::function<void()> fn);

// The newest open window of a class; null when none is open. Main thread. (Automation and tests
// find a message box or another window they did not create themselves.)
WindowImplBase* FindWindowOfClass(const std::string& class_name);

// Runs the loop until cond() holds or timeout_ms pass; true when cond() held. Main thread.
bool PumpUntil(const std::function<bool()>& cond, int timeout_ms);
// Runs what is ready now without blocking.
void PumpPending();

namespace detail {
// Window handles (main thread).
WindowHandle RegisterWindow(WindowImplBase* w);
void UnregisterWindow(WindowHandle h);
WindowImplBase* LookupWindow(WindowHandle h);
// Runs a nested loop until QuitNested(token) or PostQuitMessage.
void RunNested(void** token);
void QuitNested(void* token);
}  // namespace detail

}  // namespace kit
