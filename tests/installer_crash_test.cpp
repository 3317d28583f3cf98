// An installation killed outright in the middle of a large file leaves every
// product file whole: the ones done before are new, the one being written
// and the ones after are old, and nothing is partial.
//
// The large file's source is a named pipe fed by the test, so the kill comes
// at a known point without any waiting on the clock: the test writes the
// first megabyte, which the installer must have read (and mostly written to
// its temporary) before the writes could return, and then kills it while it
// waits for more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "kit/installer_support.h"

namespace csdkit::installer_test {
namespace {

// Opens the pipe's writing end once the installer has opened its reading
// end; -1 if the installer ended first.
int open_writer(const fs::path& fifo, pid_t installer) {
  for (;;) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO) return -1;
    int status;
    if (::waitpid(installer, &status, WNOHANG) == installer) return -1;
    ::usleep(1000);
  }
}

bool write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::uintmax_t temporary_size(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(".csdkit-", 0) == 0) return e.file_size();
  return 0;
}

TEST(InstallerCrash, AKilledInstallLeavesEveryProductFileOldOrNew) {
  struct Case {
    const char* name;
    std::string entry;  // the large file's list entry
    bool compressed;
  };
  const Case cases[] = {
      {"killed while expanding", "BIG.DLL", true},
      {"killed while copying", "QORCPP\\TRIVANOS\\BIG.DAT", false},
  };
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);  // the installer may die before the test stops writing

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.compressed("ONE.DLL", abc_stream(), "old one");
    s.compressed("THREE.DLL", abc_stream(), "old three");
    const std::string old_big(1500000, 'o');
    put(s.in_image(c.entry), old_big);
    fs::create_directories(s.in_csd(c.entry).parent_path());
    ASSERT_EQ(::mkfifo(s.in_csd(c.entry).c_str(), 0600), 0);
    s.list("ONE.DLL\n" + c.entry + "\nTHREE.DLL\n");

    std::string payload(3000000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
      payload[i] = static_cast<char>(i * 7 + i / 251);
    const std::string fed = c.compressed ? endless_stored_stream(payload) : payload;

    pid_t installer = start_installer(s.csd, s.environment(), s.typed() + "\n", s.root() / "out");
    int fd = open_writer(s.in_csd(c.entry), installer);
    ASSERT_GE(fd, 0) << "the installer ended before it opened the large file";
    EXPECT_TRUE(write_all(fd, fed.substr(0, 1000000)));
    ::kill(installer, SIGKILL);
    int status = 0;
    ::waitpid(installer, &status, 0);
    ::close(fd);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The kill came in the middle: a good part of the new file was written.
    EXPECT_GT(temporary_size(s.in_image(c.entry).parent_path()), 500000u);
    EXPECT_EQ(get(s.in_image("ONE.DLL")), kAbcText);
    EXPECT_EQ(get(s.in_image(c.entry)), old_big);
    EXPECT_EQ(get(s.in_image("THREE.DLL")), "old three");
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace csdkit::installer_test
