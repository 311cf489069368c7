// The GTK host's link to assistive technologies: the window's drawing surface is a drawing area
// whose ATK object has one child object per accessible node (Accessible.h), kept up to date
// from the control tree and announcing what changes (focus, states, names, values, pages).
// Main (GTK) thread only.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace kit {

class WindowImplBase;

// A drawing area for the window's content whose accessible object exposes the controls.
GtkWidget* CreateAccessibleSurface(WindowImplBase* window);
// The content may have changed: the accessible objects catch up in an idle callback (nothing
// happens while no assistive technology has asked for them).
void AccessibleSurfaceChanged(GtkWidget* surface);
// The window goes away: its accessible objects become defunct and stop reaching the window.
void AccessibleSurfaceDetach(GtkWidget* surface);
// Marks a top-level window as a dialog for assistive technologies.
void SetAccessibleDialog(GtkWidget* window);

}  // namespace kit
