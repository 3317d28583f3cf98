// How a program ends when something from outside ends it: a signal, a closed
// output, or no memory left.
//
// One ProcessGuard lives at the top of main in each program. While it lives:
//
// - SIGINT, SIGTERM and SIGHUP remove every named temporary file still
//   registered (see file_layer.h), then end the process with the same
//   signal, so the parent sees the usual status. A signal that was ignored
//   when the program started (nohup) stays ignored.
// - SIGXFSZ is ignored: a write past the file size limit then fails with
//   EFBIG and the program reports it like any failed write, instead of dying
//   without a word.
// - SIGPIPE is ignored: a write to a closed pipe fails with EPIPE. Standard
//   output closed by its reader (a pager quit early) ends the program
//   quietly, as that signal would have ended it (end_by_closed_pipe); any
//   other failure to write it gets a line on standard error (output_error).
// - An allocation that cannot be satisfied and is not caught ends the
//   program through the terminate handler: registered temporaries are
//   removed and one line "PROGRAM: out of memory" goes to standard error,
//   with exit status 1 ("PROGRAM: cannot start a thread" for a thread that
//   could not start). The runtime's default would abort with a core.
//
// Programs started from here get the default SIGPIPE and SIGXFSZ back (see
// command.cpp), since ignored signals are inherited across exec.
//
// The registry is a fixed table written with signals in mind: a slot is
// filled before it is marked used and marked unused before it is reused, and
// the handler calls nothing but unlinkat, sigaction and raise. The one
// pointer to the active guard is the only process-wide state: a signal
// handler can reach nothing else.
#pragma once

#include <csignal>
#include <cstddef>

namespace csdkit::platform {

class ProcessGuard {
 public:
  // `program` names the program in the lines it prints (kept, not copied).
  explicit ProcessGuard(const char* program);
  ~ProcessGuard();
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;

  static constexpr int kSlots = 16;
  static constexpr std::size_t kNameMax = 64;

  // The guard in force, or null (in tests that run without one).
  static ProcessGuard* active();

  // Registers a named temporary in `folder` (a descriptor kept open by the
  // caller until it forgets the slot); the slot, or -1 when the table is
  // full or no guard is active.
  static int remember(int folder, const char* name);
  // The same for a temporary folder, removed with all it holds
  // (tree_removal.h).
  static int remember_tree(int folder, const char* name);
  static void forget(int slot);

  // Removes every registered temporary (async-signal-safe).
  void remove_temporaries();

  const char* program() const { return program_; }

 private:
  struct Slot {
    volatile std::sig_atomic_t used;
    volatile std::sig_atomic_t tree;
    int folder;
    char name[kNameMax];
  };
  static int take_slot(int folder, const char* name, bool tree);
  static void on_signal(int sig);
  static void on_terminate();

  const char* program_;
  Slot slots_[kSlots] = {};
  struct sigaction saved_[5] = {};
  void (*saved_terminate_)() = nullptr;
};

// Flushes standard output: 0, or the errno value of the write that failed
// (EPIPE when the reader has gone).
int output_error();

// Ends the process as a reader that went away ends `gzip -dc | head`:
// registered temporaries removed, then killed by SIGPIPE, with no line.
[[noreturn]] void end_by_closed_pipe();

}  // namespace csdkit::platform
