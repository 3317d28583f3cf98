// Signals, closed output and exhausted memory: see process_guard.h.
#include "platform/process_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "platform/tree_removal.h"

namespace csdkit::platform {

namespace {

// Set by the constructor and cleared only at the very end of the destructor, so the handlers can
// still reach the guard while temporaries are removed.
ProcessGuard* g_active = nullptr;

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};
// saved_ holds these in order: entries 0 to 2 for kCaught, 3 and 4 for kIgnored. The destructor
// restores them in that same order.
constexpr int kIgnored[] = {SIGXFSZ, SIGPIPE};

void write_text(const char* text) {
  std::size_t n = std::strlen(text);
  // Writes with write(2) and no stdio, so it can run while the program is ending. It continues
  // after a short write, retries EINTR, and stops silently on any other failure.
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

ProcessGuard::ProcessGuard(const char* program) : program_(program) {
  g_active = this;
  int i = 0;
  for (int sig : kCaught) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &saved_[i]);
    // saved_ is always filled, but a signal ignored at startup keeps SIG_IGN, and the destructor
    // restores it as it was.
    if (saved_[i].sa_handler != SIG_IGN) {
      now.sa_handler = on_signal;
      sigemptyset(&now.sa_mask);
      // All three caught signals are blocked while the handler runs, so a second one cannot
      // interrupt a removal partway through.
      for (int other : kCaught) sigaddset(&now.sa_mask, other);
      ::sigaction(sig, &now, nullptr);
    }
    ++i;
  }
  for (int sig : kIgnored) {
    struct sigaction now {};
    now.sa_handler = SIG_IGN;
    ::sigaction(sig, &now, &saved_[i++]);
  }
  saved_terminate_ = std::set_terminate(on_terminate);
}

ProcessGuard::~ProcessGuard() {
  std::set_terminate(saved_terminate_);
  int i = 0;
  for (int sig : kCaught) ::sigaction(sig, &saved_[i++], nullptr);
  for (int sig : kIgnored) ::sigaction(sig, &saved_[i++], nullptr);
  // Any temporaries still registered when the guard ends are also removed on a normal return from
  // main.
  remove_temporaries();
  g_active = nullptr;
}

ProcessGuard* ProcessGuard::active() {
  return g_active;
}

int ProcessGuard::remember(int folder, const char* name) {
  return take_slot(folder, name, false);
}

int ProcessGuard::remember_tree(int folder, const char* name) {
  return take_slot(folder, name, true);
}

int ProcessGuard::take_slot(int folder, const char* name, bool tree) {
  ProcessGuard* guard = g_active;
  // Names need at most kNameMax - 1 bytes (63), leaving room for the terminator copied by strcpy.
  if (guard == nullptr || std::strlen(name) >= kNameMax) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = guard->slots_[i];
    if (s.used) continue;
    s.folder = folder;
    s.tree = tree ? 1 : 0;
    std::strcpy(s.name, name);
    // Keeps used = 1 after the fields are filled, so a handler never sees a slot that is marked
    // used but half written.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.used = 1;
    return i;
  }
  return -1;
}

void ProcessGuard::forget(int slot) {
  ProcessGuard* guard = g_active;
  if (guard == nullptr || slot < 0 || slot >= kSlots) return;
  guard->slots_[slot].used = 0;
  // This fence follows used = 0, so the caller's later reuse of the name or descriptor is ordered
  // after the slot is released.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void ProcessGuard::remove_temporaries() {
  for (Slot& s : slots_) {
    if (!s.used) continue;
    if (s.tree)
      remove_tree_at(s.folder, s.name);
    else
      ::unlinkat(s.folder, s.name, 0);
    s.used = 0;
  }
}

void ProcessGuard::on_signal(int sig) {
  // errno is saved because unlinkat and sigaction may change the value that the interrupted code
  // was about to read.
  int saved_errno = errno;
  if (g_active != nullptr) g_active->remove_temporaries();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Restoring the default action makes the raise end the process with that signal. The signal
  // stays blocked until the handler returns.
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // Delivered once this handler returns and the signal is unblocked.
  ::raise(sig);
  errno = saved_errno;
}

void ProcessGuard::on_terminate() {
  const char* program = g_active != nullptr ? g_active->program_ : "csdkit";
  if (g_active != nullptr) g_active->remove_temporaries();
  // No exception at all means the runtime could not even allocate the
  // std::bad_alloc it meant to throw.
  const char* what = std::current_exception() == nullptr ? ": out of memory\n" : nullptr;
  if (what == nullptr) {
    try {
      // The exception is rethrown only to learn its type for the message.
      throw;
    } catch (const std::bad_alloc&) {
      what = ": out of memory\n";
    } catch (const std::system_error&) {
      // What std::thread throws when no thread can start (memory or a
      // limit on processes).
      what = ": cannot start a thread\n";
    } catch (...) {
      what = ": internal error\n";
    }
  }
  write_text(program);
  write_text(what);
  ::_exit(1);
}

void end_by_closed_pipe() {
  if (g_active != nullptr) g_active->remove_temporaries();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);
}

int output_error() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  // When errno gives no cause, EIO is reported. clearerr keeps the same error from being reported
  // again on a later check.
  int error = errno != 0 ? errno : EIO;
  std::clearerr(stdout);
  return error;
}

}  // namespace csdkit::platform
