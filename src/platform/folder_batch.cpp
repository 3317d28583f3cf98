// The folders of a run: see folder_batch.h.
#include "platform/folder_batch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_io.h"

namespace csdkit::platform {

// Folders are keyed by device and inode from fstat, so two paths to one folder share an entry;
// try_emplace leaves an existing entry alone, and only a new one gets a duplicated descriptor and
// a sweep.
int FolderBatch::touch(int folder) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) return errno;
  auto [at, added] = folders_.try_emplace({st.st_dev, st.st_ino});
  if (added) {
    at->second.fd.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!at->second.fd) {
      const int error = errno;
      // The entry is dropped when duplicating fails, so a later touch of the same folder tries
      // again rather than finding an entry with no descriptor.
      folders_.erase(at);
      return error;
    }
    remove_stale_temporaries(folder);
  }
  at->second.dirty = true;
  return 0;
}

int FolderBatch::flush() {
  int first = 0;
  for (auto& [key, noted] : folders_) {
    if (!noted.dirty) continue;
    // Cleared before the flush, so a folder whose flush failed is not retried by the next flush
    // unless it is touched again.
    noted.dirty = false;
    if (file_ops().flush(noted.fd.get()) != 0 && first == 0) first = errno;
  }
  return first;
}

}  // namespace csdkit::platform
