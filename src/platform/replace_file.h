// Atomic replacement of one file: the new contents are written to a
// temporary file beside the destination and renamed over it only when they
// are complete, so the destination is at every moment either the old file or
// the new one, even if the process is killed half way.
//
// The temporary lives in the destination's own folder (a rename never crosses
// file systems) under a hidden name ".csdkit-PID-N.tmp". It is created
// with the usual permissions for a new file and, when it replaces a file,
// takes that file's permission bits at commit().
// Whoever fills it sets its time stamps before commit(); the rename keeps
// them. commit() flushes the data to the disk before the rename and the
// folder after it. A replacement that is never committed removes its
// temporary when it is destroyed.
#pragma once

#include <string>

namespace csdkit::platform {

// True when `destination` may be replaced by renaming a temporary over it:
// it does not exist, or it is a regular file (not a link, a pipe or a
// device, which are written in place instead).
bool replaceable_by_rename(const char* destination);

class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement() { discard(); }

  // Creates the empty temporary for `destination` (backslashes are directory
  // separators) and leaves it open for writing. 0, or an errno value: EISDIR
  // when the destination is a folder, or whatever creating the file gave.
  int begin(const char* destination);

  // The open write handle on the temporary, -1 once closed.
  int fd() const { return fd_; }
  // The temporary's path, in the file system's own form.
  const std::string& temporary() const { return temporary_; }

  // Closes the write handle (for a writer that reopens the temporary by
  // path). 0, or an errno value.
  int close_temporary();

  // Makes the temporary the destination. 0, or an errno value; on failure the
  // temporary is removed and the destination is as it was.
  int commit();

  // Removes the temporary, if there is one.
  void discard();

 private:
  int fd_ = -1;
  int mode_ = -1;  // permission bits of the file replaced, -1 for a new file
  std::string temporary_;
  std::string destination_;
};

}  // namespace csdkit::platform
