// One running instance per window class. The first instance listens on a local socket named
// after its window class in RuntimeDir(); a later instance of the same class asks it to raise its
// window and then exits. Only processes of the same user (or root) are heard and believed.
//
// The first instance either watches fd() in its event loop (e.g. g_unix_fd_add) and calls
// AcceptRaiseRequest() when it is readable, or lets StartThread() call back on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class SingleInstanceServer {
 public:
  SingleInstanceServer();
  ~SingleInstanceServer();  // stops listening and removes the socket
  SingleInstanceServer(const SingleInstanceServer&) = delete;
  SingleInstanceServer& operator=(const SingleInstanceServer&) = delete;

  // Starts listening for the window class. False when another live instance already listens
  // for it, when the socket cannot be made (no runtime folder) or when another instance's
  // start holds the socket's lock for more than a few seconds. A socket left by a crashed
  // instance is replaced.
  bool Listen(const std::string& window_class);
  // The listening socket (non-blocking): readable when a request waits. -1 before Listen.
  int Fd() const;
  // Takes the waiting requests. True when one was a raise request from an allowed peer (each
  // such request is acknowledged). False when nothing valid was waiting. Never blocks for long.
  bool AcceptRaiseRequest();
  // Calls on_raise on a thread of its own once for every raise request, until destruction.
  bool StartThread(std::function<void()> on_raise);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Asks the instance listening for the window class to raise its window. True when it
// acknowledged within timeout_ms; false when none listens (or it did not answer).
bool AskRunningInstanceToRaise(const std::string& window_class, int timeout_ms = 2000);

// Path of the socket for a window class (in RuntimeDir()).
std::string SingleInstanceSocketPath(const std::string& window_class);

}  // namespace platform
