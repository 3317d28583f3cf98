// The folders a run replaces files in, each handled once per run.
//
// A run that replaces many files must not read a whole folder for each file
// (a folder of 16,000 files read 16,000 times) nor flush the folder after
// each rename. So the run hands every folder it puts a file into to one
// FolderBatch: the first time a folder is seen (told apart by device and
// inode, whatever path led to it) its stale temporaries of dead processes
// are swept, and flush() flushes every folder seen, once, after the renames.
// Every file was flushed before its rename, so a crash leaves each name the
// old file or the new one; the folder flush makes the renames themselves
// last.
#pragma once

#include <sys/types.h>

#include <map>
#include <utility>

#include "platform/file_layer.h"

namespace csdkit::platform {

class FolderBatch {
 public:
  // Notes the opened folder `folder` (the descriptor is duplicated and
  // kept), sweeping it the first time. 0 or an errno value.
  int touch(int folder);
  // Flushes every folder noted since the last flush: 0, or the first errno
  // value met (every folder is still tried).
  int flush();
  // How many folders are noted.
  std::size_t size() const { return folders_.size(); }

 private:
  struct Noted {
    Fd fd;
    bool dirty = false;
  };
  std::map<std::pair<dev_t, ino_t>, Noted> folders_;
};

}  // namespace csdkit::platform
