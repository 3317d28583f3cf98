// Putting staged entries in place in groups, with one flush for the group.
//
// Flushing every new file on its own costs the disk one round trip per file,
// most of an install's time for a CSD of many small files. So the installer
// stages entries (each written, checked, stamped and finished, but not yet
// flushed nor in place) into a batch, and settles the batch every
// BATCH_LIMIT entries and at the end of the list: one flush of the file
// system makes every staged file last, then they are put in place in list
// order, and at the end each folder touched is flushed once. Every rename
// comes after its file's data is on the disk, as with a flush per file, so
// after a crash each name holds the old file or the whole new one.
//
// A run stopped from outside (a signal) leaves the entries of the batch not
// yet settled as they were: each file is the old one or the new one, never
// a part. A large file settles the batch before it is staged.
//
// When the flush of the file system fails, each file is flushed on its own,
// and the first that cannot be is the entry that fails. A failure while
// settling puts the entries before the failing one in place and no entry
// after it: the run stops there as it would have with one entry at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_layer.h"
#include "platform/folder_batch.h"

namespace csdkit::installer {

inline constexpr std::size_t BATCH_LIMIT = 128;
// A packed or copied file at least this large is not staged behind others:
// the batch is settled before it, so that a run stopped while it is written
// (a signal, a full disk) has put every entry before it in place.
inline constexpr std::uint64_t BATCH_ALONE_BYTES = 1 << 20;

class EntryBatch {
 public:
  // `file_system` is any opened descriptor on the file system written to.
  explicit EntryBatch(int file_system) : file_system_(file_system) {}
  // Anything staged and not settled is dropped: no temporary stays.
  ~EntryBatch() = default;
  EntryBatch(const EntryBatch&) = delete;
  EntryBatch& operator=(const EntryBatch&) = delete;

  // Takes the finished, unflushed replacement of entry `index`. Settles the
  // batch when it is full: 0, or an errno value with `failed` set to the
  // entry that failed and `why` to the reason.
  int add(std::size_t index, std::unique_ptr<platform::Replacement> staged, std::size_t& failed,
          std::string& why);

  // Makes what is staged last and puts it in place, in order; then, with
  // `last`, flushes every folder touched. As add() for a failure.
  int settle(std::size_t& failed, std::string& why, bool last = false);

  // Drops what is staged and flushes every folder that got a file, for a
  // run that stops.
  void abandon();

 private:
  struct Staged {
    std::size_t index;
    std::unique_ptr<platform::Replacement> file;
  };
  int file_system_;
  std::vector<Staged> staged_;
  platform::FolderBatch folders_;
};

}  // namespace csdkit::installer
