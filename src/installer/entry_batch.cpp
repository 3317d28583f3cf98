// Staged entries put in place in groups: see entry_batch.h.
#include "installer/entry_batch.h"

#include <cerrno>

#include "platform/file_io.h"

namespace csdkit::installer {

int EntryBatch::add(std::size_t index, std::unique_ptr<platform::Replacement> staged,
                    std::size_t& failed, std::string& why) {
  staged_.push_back({index, std::move(staged)});
  if (staged_.size() < BATCH_LIMIT) return 0;
  return settle(failed, why);
}

int EntryBatch::settle(std::size_t& failed, std::string& why, bool last) {
  const platform::FileOps& ops = platform::file_ops();
  // One flush for all, or one each when the file system cannot be flushed.
  const bool all_flushed = staged_.empty() || ops.flush_file_system(file_system_) == 0;
  int error = 0;
  std::size_t placed = 0;
  for (; placed < staged_.size(); ++placed) {
    platform::Replacement& file = *staged_[placed].file;
    if (!all_flushed && ops.flush(file.fd()) != 0) {
      error = errno != 0 ? errno : EIO;
      why = std::string("the new file cannot be written: ") + platform::error_text(error);
      break;
    }
    error = folders_.touch(file.folder());
    if (error == 0) error = file.place();
    if (error != 0) {
      why = std::string("the new file cannot be put in place: ") + platform::error_text(error);
      break;
    }
  }
  if (error != 0) failed = staged_[placed].index;
  // Whatever was not placed is dropped with its temporary.
  staged_.clear();
  if (error != 0 || last) folders_.flush();
  return error;
}

void EntryBatch::abandon() {
  staged_.clear();
  folders_.flush();
}

}  // namespace csdkit::installer
