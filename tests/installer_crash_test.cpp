// An installation ended from outside in the middle of a large file leaves
// every product file whole (the ones done before new, the one being written
// and the ones after old) and no temporary file behind, whichever signal
// ends it: SIGINT, SIGTERM and SIGHUP are caught, the temporary removed and
// the signal taken again; SIGKILL cannot be caught, and the unnamed
// temporary dies with the process.
//
// The moment is a known one, not a guess on the clock: the test watches the
// installer's open descriptors until the large file's temporary holds a
// megabyte, stops the installer there (SIGSTOP), checks that it is in the
// middle of the file, and only then sends the signal and lets it go on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "kit/installer_support.h"

namespace csdkit::installer_test {
namespace {

TEST(InstallerInterrupted, ASignalLeavesEveryProductFileOldOrNewAndNoTemporary) {
  std::string payload(24000000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  const std::string stream = endless_stored_stream(payload);
  const std::string big_copy(64000000, 'n');
  struct Case {
    std::string entry;  // the large file's list entry
    const std::string* content;
    std::uintmax_t full_size;  // what the finished file would hold
  };
  const Case entries[] = {
      {"BIG.DLL", &stream, payload.size()},
      {"QORCPP\\TRIVANOS\\BIG.DAT", &big_copy, big_copy.size()},
  };
  for (const Case& c : entries) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
      SCOPED_TRACE(c.entry + " " + strsignal(sig));
      Scenario s;
      s.compressed("ONE.DLL", abc_stream(), "old one");
      s.compressed("THREE.DLL", abc_stream(), "old three");
      put(s.in_csd(c.entry), *c.content);
      put(s.in_image(c.entry), "old big");
      s.list("ONE.DLL\n" + c.entry + "\nTHREE.DLL\n");

      pid_t installer = start_installer(s.csd, s.environment(), s.typed() + "\n", s.root() / "out");
      std::uintmax_t written = 0;
      int ended = 0;
      ASSERT_TRUE(
          stop_when_written(installer, s.in_image(c.entry).parent_path(), 1000000, written, ended))
          << "the installer ended before it was caught in the middle, status " << ended;
      EXPECT_LT(written, c.full_size);
      ::kill(installer, sig);
      ::kill(installer, SIGCONT);
      int status = 0;
      ::waitpid(installer, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), sig);

      EXPECT_EQ(get(s.in_image("ONE.DLL")), kAbcText);
      EXPECT_EQ(get(s.in_image(c.entry)), "old big");
      EXPECT_EQ(get(s.in_image("THREE.DLL")), "old three");
      EXPECT_EQ(leftover_temporaries(s.root()), std::vector<fs::path>{});
    }
  }
}

}  // namespace
}  // namespace csdkit::installer_test
