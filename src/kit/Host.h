// A window host shows one window's content: a GTK top-level window, or an offscreen image for
// tests and headless runs. Both paint through PaintManager::Paint and feed input to
// PaintManager::HandleInput, so a window behaves the same on either.
#pragma once

#include <memory>
#include <string>

#include "kit/Geometry.h"

namespace kit {

class WindowImplBase;
class Combo;
class Edit;
class Control;

enum class HostKind { Offscreen, Gtk };

// Chooses the host for windows created from now on. Gtk initialises GTK (needs a display) and
// returns false when that fails; Offscreen never touches GTK. The default is Offscreen. The
// first Gtk call sets an environment variable for the time of GTK's initialisation: make it
// before other threads start.
bool UseHost(HostKind kind);
HostKind CurrentHost();
// True on the thread that initialised GTK (UseHost(HostKind::Gtk)): GTK's windows live there.
// False everywhere while GTK was never initialised.
bool IsGtkThread();

class Host {
 public:
  virtual ~Host() = default;
  virtual void SetTitle(const std::string& title) = 0;
  // Screen position and client size.
  virtual void SetGeometry(const Rect& r) = 0;
  virtual Rect GetGeometry() const = 0;
  // The usable screen area windows are centred in.
  virtual Rect WorkArea() const = 0;
  virtual void Show(bool show, bool focus) = 0;
  virtual bool IsShown() const = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual bool IsMinimized() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetModalFor(Host* owner) { (void)owner; }
  virtual void SetIcon(const std::string& image_name) { (void)image_name; }
  // Device pixels per layout pixel where the window is shown (1 offscreen).
  virtual double DeviceScale() const { return 1.0; }
  // Whether a compositor blends the window with the desktop (transparency, soft corners and the
  // shadow show). Offscreen pictures are drawn as a composited desktop shows them.
  virtual bool IsComposited() const { return true; }
  // Width of the shadow around the window's content, in layout pixels (0: none shown).
  virtual int ShadowMargin() const { return 0; }
  virtual void Invalidate(const Rect& r) = 0;
  // Paints what is pending now.
  virtual void UpdateNow() = 0;
  // Notifications from the window's content.
  virtual void LayoutDone() {}
  virtual void EditTextSet(Edit* edit) { (void)edit; }
  virtual void ComboDropDown(Combo* combo) { (void)combo; }
  virtual void FocusChanged(Control* now) { (void)now; }
  // The toolkit's window (a GtkWindow* with the GTK host; null offscreen), for dialogs that
  // belong to this window.
  virtual void* NativeWindow() const { return nullptr; }
  // Release native resources now; the object is deleted later.
  virtual void Destroy() = 0;
};

std::unique_ptr<Host> CreateOffscreenHost(WindowImplBase* window);
std::unique_ptr<Host> CreateGtkHost(WindowImplBase* window);

}  // namespace kit
