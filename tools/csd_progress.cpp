// The CSD commands' progress line: see csd_progress.h.
#include "tools/csd_progress.h"

#include <cstdio>

#include "tools/progress.h"

namespace csdkit::tools {

CsdProgress::CsdProgress(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

double CsdProgress::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void CsdProgress::show(const csd::Progress& p) {
  // Nothing is printed while disabled or in the first second, so shown_ stays 0 and wipe() then
  // prints nothing.
  if (!enabled_ || seconds() < 1.0) return;
  std::string line = label_ + ": " + std::to_string(p.files_done) + "/" +
                     std::to_string(p.files_total) + " files, " + format_size(p.bytes_done);
  if (p.bytes_total > 0) line += " of " + format_size(p.bytes_total);
  const std::size_t length = line.size();
  // After the carriage return a shorter line would leave the tail of a longer one on screen, so it
  // is padded with spaces to the widest line printed so far.
  if (length < shown_) line.append(shown_ - length, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  // shown_ keeps the greatest width, not the last one, so padding and wiping always cover
  // everything printed.
  shown_ = length > shown_ ? length : shown_;
}

void CsdProgress::wipe() {
  if (shown_ == 0) return;
  // Overwrites the widest line with spaces and returns to column 0, leaving the cursor where the
  // next line can start.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
  std::fflush(stderr);
  shown_ = 0;
}

}  // namespace csdkit::tools
