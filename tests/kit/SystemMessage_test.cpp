// The system message box: with the offscreen host it is logged, seen by the observer and returns
// at once, from the main thread and from any other; with the GTK host (Xvfb in CI) it is a real
// message dialog that blocks its caller until OK is pressed, both when the main thread shows it
// (windows and timers go on meanwhile) and when another thread does while the main loop runs.
#include "kit/SystemMessage.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KitTestSupport.h"
#include "kit/Host.h"
#include "kit/MessageLoop.h"

namespace {

// Records what the observer sees; removes the observer at the end.
class SeenTexts {
 public:
  SeenTexts() {
    kit::SetSystemMessageObserver([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(text);
    });
  }
  ~SeenTexts() { kit::SetSystemMessageObserver(nullptr); }
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

TEST(SystemMessageTest, OffscreenLogsAndReturnsAtOnceOnAnyThread) {
  ASSERT_TRUE(kit::UseHost(kit::HostKind::Offscreen));
  kit_test::LogRecorder log;
  SeenTexts seen;
  kit::ShowSystemMessage("Main %s %d 100%");
  std::thread worker([] { kit::ShowSystemMessage("From a worker"); });
  worker.join();
  EXPECT_EQ(seen.Texts(), (std::vector<std::string>{"Main %s %d 100%", "From a worker"}));
  EXPECT_TRUE(log.Contains(" System message: Main %s %d 100%"));
  EXPECT_TRUE(log.Contains(" System message: From a worker"));

  // Without an observer nothing but the log line happens.
  kit::SetSystemMessageObserver(nullptr);
  kit::ShowSystemMessage("Unobserved");
  EXPECT_EQ(seen.Texts().size(), 2u);
}

// The shown message dialog, or null.
GtkWidget* FindDialog() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

struct DialogFacts {
  std::string text;
  std::string title = "(none)";
  int buttons = 0;
  bool has_owner = true;
};

// Reads the dialog and presses its OK button.
DialogFacts ReadAndConfirm(GtkWidget* dialog) {
  DialogFacts facts;
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  facts.text = text != nullptr ? text : "";
  g_free(text);
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  facts.title = title != nullptr ? title : "";
  facts.has_owner = gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr;
  GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  if (ok == nullptr) return facts;
  GList* row = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(ok)));
  for (GList* l = row; l != nullptr; l = l->next)
    if (GTK_IS_BUTTON(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) ++facts.buttons;
  g_list_free(row);
  gtk_button_clicked(GTK_BUTTON(ok));
  return facts;
}

TEST(SystemMessageTest, GtkDialogBlocksTheMainThreadUntilConfirmed) {
  if (!kit::UseHost(kit::HostKind::Gtk)) GTEST_SKIP() << "no display";
  kit_test::RegisterSampleSkin();
  // A window with a timer: it must keep running while the dialog waits.
  auto* w = new kit_test::RecordingWindow();
  w->delete_on_final = true;
  ASSERT_TRUE(w->CreateDefault());
  w->ShowWindow(true, true);
  w->SetTimer(42, 10);

  struct Probe {
    kit_test::RecordingWindow* window = nullptr;
    size_t ticks_at_open = 0;
    bool saw_dialog = false;
    DialogFacts facts;
  } probe;
  probe.window = w;
  // Polls for the dialog; once it is there, waits for a few timer ticks, then presses OK.
  guint poll = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Probe*>(data);
        GtkWidget* dialog = FindDialog();
        if (dialog == nullptr) return G_SOURCE_CONTINUE;
        if (!p->saw_dialog) {
          p->saw_dialog = true;
          p->ticks_at_open = p->window->timer_ids.size();
        }
        if (p->window->timer_ids.size() < p->ticks_at_open + 3) return G_SOURCE_CONTINUE;
        p->facts = ReadAndConfirm(dialog);
        return G_SOURCE_REMOVE;
      },
      &probe);
  (void)poll;
  kit::ShowSystemMessage("Start it from the desktop <b>shortcut</b> & 100%s");
  EXPECT_TRUE(probe.saw_dialog);
  EXPECT_EQ(probe.facts.text, "Start it from the desktop <b>shortcut</b> & 100%s");
  EXPECT_EQ(probe.facts.title, "");
  EXPECT_EQ(probe.facts.buttons, 1);
  EXPECT_FALSE(probe.facts.has_owner);
  EXPECT_GE(w->timer_ids.size(), probe.ticks_at_open + 3);
  EXPECT_TRUE(kit::PumpUntil([] { return FindDialog() == nullptr; }, 5000));
  w->Close(0);
  kit::PumpPending();
  ASSERT_TRUE(kit::UseHost(kit::HostKind::Offscreen));
}

TEST(SystemMessageTest, GtkDialogFromAnotherThreadWaitsForTheAnswer) {
  if (!kit::UseHost(kit::HostKind::Gtk)) GTEST_SKIP() << "no display";
  std::atomic<bool> returned{false};
  std::thread worker([&returned] {
    kit::ShowSystemMessage("From the launch thread");
    returned = true;
  });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(kit::PumpUntil([&dialog] { return (dialog = FindDialog()) != nullptr; }, 10000))
      << "never shown";
  // Shown, and the caller still waits for the answer.
  kit::PumpUntil([] { return false; }, 100);
  EXPECT_FALSE(returned.load());
  DialogFacts facts = ReadAndConfirm(dialog);
  EXPECT_EQ(facts.text, "From the launch thread");
  EXPECT_EQ(facts.buttons, 1);
  EXPECT_TRUE(kit::PumpUntil([&returned] { return returned.load(); }, 10000));
  worker.join();
  ASSERT_TRUE(kit::UseHost(kit::HostKind::Offscreen));
}

}  // namespace
