#include "kit/SystemMessage.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "kit/Host.h"
#include "kit/MessageLoop.h"
#include "logging/Logging.h"

namespace kit {
namespace {

std::mutex g_observer_mutex;
SystemMessageObserver g_observer;

// The answer to a dialog that the main loop shows for another thread.
struct Answer {
  std::mutex mutex;
  std::condition_variable confirmed;
  bool done = false;

  void Set() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    confirmed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    confirmed.wait(lock, [this] { return done; });
  }
};

using DoneFn = std::function<void()>;

void OnResponse(GtkDialog* dialog, gint, gpointer data) {
  // OK, Escape and the window manager's close all confirm the message.
  DoneFn done = std::move(*static_cast<DoneFn*>(data));
  *static_cast<DoneFn*>(data) = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (done) done();
}

// Shows the dialog without waiting (GTK's thread); `done` runs once it was answered.
void OpenDialog(const std::string& text, DoneFn done) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(OnResponse), new DoneFn(std::move(done)),
      [](gpointer data, GClosure*) { delete static_cast<DoneFn*>(data); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void ShowSystemMessage(const std::string& text) {
  VQ_LOG << " System message: " << text;
  SystemMessageObserver observer;
  {
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    observer = g_observer;
  }
  if (observer) observer(text);
  if (CurrentHost() != HostKind::Gtk) return;

  if (IsGtkThread()) {
    // A loop of its own: it ends with the answer only, whatever else asks the kit to quit.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    OpenDialog(text, [loop] { g_main_loop_quit(loop); });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return;
  }
  auto answer = std::make_shared<Answer>();
  PostTask([text, answer] { OpenDialog(text, [answer] { answer->Set(); }); });
  answer->Wait();
}

void SetSystemMessageObserver(SystemMessageObserver observer) {
  std::lock_guard<std::mutex> lock(g_observer_mutex);
  g_observer = std::move(observer);
}

}  // namespace kit
