// One loop for everything: timers with ids, messages posted from other threads, clicks
// requested from other threads, modal loops with a disabled owner, close codes and quitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "KitTestSupport.h"
#include "kit/MessageLoop.h"

using kit_test::RecordingWindow;

namespace {

// Lies above WM_USER, so counting it in a window's recorded messages never picks up timer ticks.
constexpr uint32_t UM_TEST = kit::WM_USER + 100;

// The modal box of the sample skin: yes closes with 1, no and the close button with 2.
class Box : public RecordingWindow {
 public:
  Box() : RecordingWindow("box.xml") {}
  // Picks the close code from the sender's name, and clicks from any other control leave the box
  // open. The code given to Close is what ShowModal hands back to the tests below.
  void OnClick(kit::Notification& n) override {
    const std::string& name = n.sender->GetName();
    if (name == "btn_yes") Close(1);
    else if (name == "btn_no" || name == "closebtn") Close(2);
  }
};

// The cast to int lets callers compare the result with plain literals and do arithmetic such as
// twos + 3 without mixing signed and unsigned values.
int Count(const std::vector<uintptr_t>& v, uintptr_t id) {
  return static_cast<int>(std::count(v.begin(), v.end(), id));
}

}  // namespace

// GoogleTest builds a new fixture for each test, so w_ starts with empty recordings and no
// handlers left over from another test.
class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test::RegisterSampleSkin();
    ASSERT_TRUE(w_.CreateDefault());
  }
  RecordingWindow w_;
};

TEST_F(LoopTest, TimersFireByIdUntilKilled) {
  ASSERT_TRUE(w_.SetTimer(1, 5));
  ASSERT_TRUE(w_.SetTimer(2, 15));
  ASSERT_TRUE(kit::PumpUntil(
      [&] { return Count(w_.timer_ids, 1) >= 3 && Count(w_.timer_ids, 2) >= 1; }, 5000));
  ASSERT_TRUE(w_.KillTimer(1));
  EXPECT_FALSE(w_.KillTimer(1));
  EXPECT_FALSE(w_.HasTimer(1));
  int ones = Count(w_.timer_ids, 1);
  int twos = Count(w_.timer_ids, 2);
  // Timer 2 serves as the clock here. Waiting for three more of its ticks spans at least two of
  // its intervals, about six of timer 1's, which is time enough for a killed timer that still ran
  // to show up in the count.
  ASSERT_TRUE(kit::PumpUntil([&] { return Count(w_.timer_ids, 2) >= twos + 3; }, 5000));
  EXPECT_EQ(Count(w_.timer_ids, 1), ones);
}

TEST_F(LoopTest, TimerKilledOrRestartedInsideItsOwnHandler) {
  // The expected totals rely on the id being in timer_ids before this handler runs. Timer 888 then
  // sees counts 1 and 2 and restarts, sees 3 and kills itself, so it ends at exactly 3 firings.
  w_.on_message = [&](uint32_t msg, uintptr_t id, intptr_t) {
    if (msg != kit::WM_TIMER) return;
    if (id == 666) w_.KillTimer(666);                                    // one-shot
    if (id == 888 && Count(w_.timer_ids, 888) < 3) w_.SetTimer(888, 2);  // restarts itself twice
    if (id == 888 && Count(w_.timer_ids, 888) >= 3) w_.KillTimer(888);
  };
  w_.SetTimer(666, 1);
  w_.SetTimer(888, 1);
  // Two ticks of this slower timer leave room for surplus firings of 666 or 888 to be recorded
  // before the counts are checked.
  w_.SetTimer(3, 40);
  ASSERT_TRUE(kit::PumpUntil([&] { return Count(w_.timer_ids, 3) >= 2; }, 5000));
  EXPECT_EQ(Count(w_.timer_ids, 666), 1);
  EXPECT_EQ(Count(w_.timer_ids, 888), 3);
}

TEST_F(LoopTest, MessagesPostedFromManyThreadsArriveInOrderOnTheMainThread) {
  constexpr int kThreads = 4, kEach = 400;
  // Plain variables without a lock: the workers only post, while the handler and the test body
  // touch these on the main thread.
  std::vector<uintptr_t> got;
  std::thread::id main_id = std::this_thread::get_id();
  bool wrong_thread = false;
  w_.on_message = [&](uint32_t msg, uintptr_t wp, intptr_t) {
    if (msg != UM_TEST) return;
    got.push_back(wp);
    if (std::this_thread::get_id() != main_id) wrong_thread = true;
  };
  kit::WindowHandle h = w_.GetHWND();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([h, t] {
      for (int i = 0; i < kEach; ++i)
        kit::PostMessage(h, UM_TEST, static_cast<uintptr_t>(t * 10000 + i), 0);
    });
  ASSERT_TRUE(kit::PumpUntil([&] { return got.size() == kThreads * kEach; }, 10000));
  for (auto& th : workers) th.join();
  EXPECT_FALSE(wrong_thread);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<uintptr_t> mine;
    for (uintptr_t v : got)
      if (v / 10000 == static_cast<uintptr_t>(t)) mine.push_back(v % 10000);
    ASSERT_EQ(mine.size(), static_cast<size_t>(kEach));
    // Order is required only within one sender; how the four streams interleave is left open.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << "thread " << t;
  }
}

TEST_F(LoopTest, ClickRequestedFromAWorkerRunsOnTheMainThread) {
  std::thread::id main_id = std::this_thread::get_id();
  // A default-constructed id equals that of no running thread, so the final comparison fails if
  // on_notify never ran.
  std::thread::id click_thread;
  w_.on_notify = [&](kit::Notification&) { click_thread = std::this_thread::get_id(); };
  std::thread worker([h = w_.GetHWND()] { kit::PostClick(h, "ok_btn"); });
  worker.join();
  ASSERT_TRUE(kit::PumpUntil([&] { return !w_.events.empty(); }, 5000));
  EXPECT_EQ(w_.events, std::vector<std::string>{"click:ok_btn"});
  EXPECT_EQ(click_thread, main_id);
}

TEST_F(LoopTest, MessagesForAWindowThatIsGoneAreDropped) {
  auto* other = new RecordingWindow();
  ASSERT_TRUE(other->CreateDefault());
  // The handle is copied out first because the object cannot be asked for it after the delete.
  kit::WindowHandle h = other->GetHWND();
  delete other;
  EXPECT_TRUE(kit::PostMessage(h, UM_TEST, 1, 0));
  EXPECT_FALSE(kit::PostMessage(0, UM_TEST, 1, 0));
  // Posted after the message for the deleted window, so its arrival shows that the loop got past
  // that one and still works.
  w_.PostMessage(UM_TEST, 2, 0);
  ASSERT_TRUE(kit::PumpUntil(
      [&] { return std::count(w_.messages.begin(), w_.messages.end(), UM_TEST) == 1; }, 5000));
}

TEST_F(LoopTest, CustomMessagesReachHandleCustomMessageInPostOrder) {
  struct Custom : RecordingWindow {
    int64_t HandleCustomMessage(uint32_t msg, uintptr_t wp, intptr_t, bool& handled) override {
      seen.push_back({msg, wp});
      handled = false;
      return 0;
    }
    std::vector<std::pair<uint32_t, uintptr_t>> seen;
  } c;
  ASSERT_TRUE(c.CreateDefault());
  c.PostMessage(2944, 11, 0);
  c.PostMessage(2946, 0, 0);
  // Posted before 2951, so if it did reach the override it would already be in seen when the third
  // entry arrives, and the comparison would fail.
  c.PostMessage(kit::WM_TIMER, 5, 0);  // below WM_USER: not a custom message
  c.PostMessage(2951, 0, 0);
  ASSERT_TRUE(kit::PumpUntil([&] { return c.seen.size() == 3; }, 5000));
  EXPECT_EQ(c.seen,
            (std::vector<std::pair<uint32_t, uintptr_t>>{{2944, 11}, {2946, 0}, {2951, 0}}));
}

TEST_F(LoopTest, ModalBoxReturnsItsCodeWithTheOwnerDisabled) {
  w_.ShowWindow();
  struct Case {
    const char* button;
    int code;
  } cases[] = {{"btn_yes", 1}, {"btn_no", 2}, {"closebtn", 2}};
  for (const auto& c : cases) {
    bool final_ran = false;
    // Allocated with new because delete_on_final makes the box delete itself; a local object would
    // be destroyed twice.
    auto* box = new Box();
    box->delete_on_final = true;
    box->final_flag = &final_ran;
    ASSERT_TRUE(box->CreateDefault(w_.GetHWND()));
    box->CenterWindow();
    bool owner_disabled = false, owner_click_refused = false;
    std::string button = c.button;
    box->on_message = [&, box, button](uint32_t msg, uintptr_t id, intptr_t) {
      if (msg != kit::WM_TIMER || id != 9) return;
      box->KillTimer(9);
      owner_disabled = !w_.IsWindowEnabled();
      owner_click_refused = !w_.ClickControl("ok_btn");
      box->ClickControl(button);
    };
    // ShowModal does not return until the box closes, so the owner's state has to be examined from
    // a timer handler that runs inside the modal loop.
    box->SetTimer(9, 5);
    int code = box->ShowModal();  // the box object is deleted by now
    EXPECT_EQ(code, c.code) << c.button;
    EXPECT_TRUE(owner_disabled);
    EXPECT_TRUE(owner_click_refused);
    EXPECT_TRUE(w_.IsWindowEnabled());
    ASSERT_TRUE(kit::PumpUntil([&] { return final_ran; }, 5000));
  }
  // None of the three refused clicks on ok_btn left an event on the owner.
  EXPECT_TRUE(w_.events.empty());
}

TEST_F(LoopTest, OwnerTimersAndPostedMessagesKeepRunningDuringAModalBoxOpenedByATimer) {
  // The owner opens the box from a timer handler; meanwhile its other timer and messages
  // posted from a worker still arrive; the box is closed from a worker by a posted click.
  int code = -99;
  // This handler stays on the stack for as long as the box is open, so the owner's later messages
  // re-enter it; the test on id 1 makes them return at once.
  w_.on_message = [&](uint32_t msg, uintptr_t id, intptr_t) {
    if (msg != kit::WM_TIMER || id != 1) return;
    // Must come before ShowModal, or timer 1 would fire again inside the modal loop and open
    // another box.
    w_.KillTimer(1);
    auto* box = new Box();
    box->delete_on_final = true;
    ASSERT_TRUE(box->CreateDefault(w_.GetHWND()));
    std::thread worker([&, hb = box->GetHWND(), hw = w_.GetHWND()] {
      for (int i = 0; i < 3; ++i) kit::PostMessage(hw, UM_TEST, static_cast<uintptr_t>(i), 0);
    });
    // Joining first means all three messages are already posted when ShowModal starts, so it falls
    // to the modal loop to deliver them to the owner.
    worker.join();
    // Checks on each tick of the box's timer and closes the box only once the owner has had three
    // ticks of timer 2 and all three posted messages. If either stopped during the modal loop,
    // code would stay at -99.
    box->on_message = [&, box](uint32_t m, uintptr_t, intptr_t) {
      if (m == kit::WM_TIMER && Count(w_.timer_ids, 2) >= 3 &&
          std::count(w_.messages.begin(), w_.messages.end(), UM_TEST) == 3) {
        // Stopping the timer before posting keeps a further tick from posting a second click.
        box->KillTimer(5);
        kit::PostClick(box->GetHWND(), "btn_yes");
      }
    };
    box->SetTimer(5, 5);
    code = box->ShowModal();
  };
  w_.SetTimer(1, 1);
  w_.SetTimer(2, 3);
  ASSERT_TRUE(kit::PumpUntil([&] { return code != -99; }, 10000));
  EXPECT_EQ(code, 1);
  EXPECT_GE(Count(w_.timer_ids, 2), 3);
}

TEST_F(LoopTest, OnCloseCanKeepTheWindowAndCloseCodesTravel) {
  struct Keeper : Box {
    int64_t OnClose(uint32_t, uintptr_t code, intptr_t, bool& handled) override {
      closes.push_back(static_cast<int>(code));
      // Setting handled to true keeps the window open. Close(5) makes the list one entry long and
      // is refused; Close(7) makes it two, goes through, and supplies the result of ShowModal.
      handled = closes.size() == 1;  // the first close is refused
      return 0;
    }
    std::vector<int> closes;
  };
  auto* k = new Keeper();
  k->delete_on_final = true;
  ASSERT_TRUE(k->CreateDefault());
  k->on_message = [k](uint32_t msg, uintptr_t id, intptr_t) {
    if (msg == kit::WM_TIMER && id == 1) {
      k->KillTimer(1);
      k->Close(5);
      k->Close(7);
    }
  };
  k->SetTimer(1, 1);
  EXPECT_EQ(k->ShowModal(), 7);
}

TEST_F(LoopTest, PostQuitMessageEndsTheLoopWithItsCode) {
  w_.on_message = [](uint32_t msg, uintptr_t, intptr_t) {
    if (msg == UM_TEST) kit::PostQuitMessage(3);
  };
  std::thread worker([h = w_.GetHWND()] { kit::PostMessage(h, UM_TEST, 0, 0); });
  // The message is posted before the loop starts, so PostQuitMessage is called from a handler
  // inside RunMessageLoop, which then returns 3.
  worker.join();
  EXPECT_EQ(kit::RunMessageLoop(), 3);
}

TEST_F(LoopTest, WindowOperationsMinimiseHideResizeCentre) {
  w_.ShowWindow();
  EXPECT_TRUE(w_.IsWindowVisible());
  w_.CenterWindow();
  kit::Rect r = w_.GetWindowRect();
  // Left is (1024 - 650) / 2 = 187 and top is (768 - 560) / 2 = 104; right and bottom add the
  // size, giving 837 and 664.
  EXPECT_EQ(r, (kit::Rect{187, 104, 837, 664}));  // 650x560 in the 1024x768 offscreen screen
  w_.ResizeClient(650, 360);
  // Resizing keeps the top-left corner and does not centre again: only the bottom moves, to 104 +
  // 360 = 464.
  EXPECT_EQ(w_.GetWindowRect(), (kit::Rect{187, 104, 837, 464}));
  w_.SendMessage(kit::WM_SYSCOMMAND, kit::SC_MINIMIZE);
  EXPECT_TRUE(w_.IsMinimized());
  w_.SendMessage(kit::WM_SYSCOMMAND, kit::SC_RESTORE);
  EXPECT_FALSE(w_.IsMinimized());
  w_.ShowWindow(false);
  EXPECT_FALSE(w_.IsWindowVisible());
}
