#include "kit/FolderPicker.h"

#include <gtk/gtk.h>

#include "kit/Host.h"
#include "kit/WindowImplBase.h"

namespace kit {

namespace {

FolderPickerHandler& Handler() {
  static FolderPickerHandler handler;
  return handler;
}

std::optional<std::string> PickWithGtk(WindowImplBase* owner, const std::string& title,
                                       const std::string& initial_folder) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  if (!initial_folder.empty()) gtk_file_chooser_set_current_folder(chooser, initial_folder.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // The owner takes no input while the dialog runs, as with a modal message box.
  if (owner != nullptr) owner->EnableWindow(false);
  std::optional<std::string> picked;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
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

std::optional<std::string> PickFolder(WindowImplBase* owner, const std::string& title,
                                      const std::string& initial_folder) {
  if (CurrentHost() == HostKind::Gtk) return PickWithGtk(owner, title, initial_folder);
  if (Handler()) return Handler()(initial_folder);
  return std::nullopt;
}

void SetFolderPickerHandler(FolderPickerHandler handler) { Handler() = std::move(handler); }

}  // namespace kit
