/*
 * Routes a folder request by the current host: a GTK dialog that blocks the caller until it is
 * answered, or else the installed handler. Cancelling, a missing handler and a dialog without a
 * path all come back as nullopt. The handler lives in one process-wide slot without a lock.
 */
#include "kit/FolderPicker.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "kit/Host.h"
#include "kit/WindowImplBase.h"

namespace kit {

namespace {

// Built on first use, so a handler can be installed even during static initialisation. An empty
// function means none is installed.
FolderPickerHandler& Handler() {
  static FolderPickerHandler handler;
  return handler;
}

std::optional<std::string> PickWithGtk(WindowImplBase* owner, const FolderPickerTexts& texts,
                                       const std::string& initial_folder) {
  auto label = [](const std::string& text, const char* fallback) {
    // A mnemonic underscore in a translated label would be shown; "__" shows one.
    std::string escaped;
    for (char c : text) escaped += c == '_' ? std::string("__") : std::string(1, c);
    // The fallback is not escaped, so its underscore still marks the access key, C in "_Cancel".
    return text.empty() ? std::string(fallback) : escaped;
  };
  const std::string cancel = label(texts.cancel, "_Cancel");
  const std::string accept = label(texts.accept, "_Select");
  GtkWindow* parent = owner != nullptr && owner->GetHost() != nullptr
                          ? GTK_WINDOW(owner->GetHost()->NativeWindow())
                          : nullptr;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      texts.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, cancel.c_str(),
      GTK_RESPONSE_CANCEL, accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Local folders only, because the result is read as a file system path.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  if (!initial_folder.empty()) gtk_file_chooser_set_current_folder(chooser, initial_folder.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Over the installer, and about its size: not GTK's remembered size for big file windows.
  int width = kFolderPickerWidth, height = kFolderPickerHeight;
  if (GdkDisplay* display = gdk_display_get_default()) {
    // Some displays name no primary monitor; the first one then stands in.
    if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display)
                                  ? gdk_display_get_primary_monitor(display)
                                  : gdk_display_get_monitor(display, 0)) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      // At most nine tenths of the work area: 800 pixels wide allows 720, while 1920 leaves the
      // 760 limit in force.
      width = std::min(width, area.width * 9 / 10);
      height = std::min(height, area.height * 9 / 10);
    }
  }
  gtk_window_set_default_size(GTK_WINDOW(dialog), width, height);
  gtk_window_set_position(GTK_WINDOW(dialog),
                          parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  // The owner takes no input while the dialog runs, as with a modal message box.
  if (owner != nullptr) owner->EnableWindow(false);
  std::optional<std::string> picked;
  // Runs a nested main loop, so other callbacks still fire meanwhile. The owner must survive it,
  // as it is used again below.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // GTK allocates the path, so it is copied and then freed. It must be read before the dialog is
    // destroyed.
    if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
      picked = path;
      g_free(path);
    }
  }
  gtk_widget_destroy(dialog);
  if (owner != nullptr) owner->EnableWindow(true);
  return picked;
}

}  // namespace

std::optional<std::string> PickFolder(WindowImplBase* owner, const FolderPickerTexts& texts,
                                      const std::string& initial_folder) {
  // With the GTK host the handler is not consulted. The handler receives the initial folder but
  // not the texts.
  if (CurrentHost() == HostKind::Gtk) return PickWithGtk(owner, texts, initial_folder);
  if (Handler()) return Handler()(initial_folder);
  return std::nullopt;
}

void SetFolderPickerHandler(FolderPickerHandler handler) { Handler() = std::move(handler); }

}  // namespace kit
