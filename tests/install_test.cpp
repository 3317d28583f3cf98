// The installed package as another project sees it: `cmake --install` into
// a scratch prefix puts the programs, headers, library, CMake package,
// pkg-config file and manual pages where they belong, and no header of the
// source tree's own; a small consumer of the codec and the CSD operations
// builds against it once with find_package(csdkit) and once with the flags
// pkg-config gives, and runs; the installed manual pages format without a
// warning from man.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/installer_support.h"
#include "kit/test_support.h"

namespace csdkit {
namespace {

namespace fs = std::filesystem;
using installer_test::Environment;
using installer_test::put;
using installer_test::run;
using installer_test::RunResult;

// The consumer packs a text in memory (with pack_stream and with an
// Encoder), expands it again, and says "ok" with the headers' version; then
// it opens the CSD named by its argument and lists it (every packed entry
// expanded, every entry hashed), a line per entry. So it needs every layer
// of the library and libcrypto.
const char* const kConsumer = R"(#include <csdkit/csd.h>
#include <csdkit/sais60.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  const char text[] = "installed, installed, installed";
  std::size_t at = 0;
  std::vector<std::uint8_t> stream;
  csdkit::PackRead read = [&](std::uint8_t* buffer, std::size_t size) {
    std::size_t n = std::min(size, sizeof text - 1 - at);
    std::memcpy(buffer, text + at, n);
    at += n;
    return static_cast<long>(n);
  };
  csdkit::PackWrite write = [&](const std::uint8_t* data, std::size_t size) {
    stream.insert(stream.end(), data, data + size);
    return true;
  };
  if (csdkit::pack_stream(read, write, 0, csdkit::PackOptions{}) != csdkit::Error::ok) return 1;
  if (stream.size() < 6 || std::memcmp(stream.data(), "SAIS60", 6) != 0) return 1;
  csdkit::Decoder decoder;
  std::vector<std::uint8_t> back;
  if (decoder.decode(stream, back, 0) != csdkit::Error::ok) return 1;
  if (back.size() != sizeof text - 1 || std::memcmp(back.data(), text, back.size()) != 0) return 1;
  csdkit::Encoder encoder;
  std::vector<std::uint8_t> again;
  if (encoder.pack(back, again, 0) != csdkit::Error::ok || again != stream) return 1;
  std::printf("ok %s %s\n", csdkit::error_name(csdkit::Error::ok), CSDKIT_VERSION_STRING);

  if (argc != 2) return 2;
  const csdkit::csd::Csd csd = csdkit::csd::Csd::open(argv[1]);
  if (!csd.error().empty()) return 3;
  const csdkit::csd::ListReport report = csd.list();
  if (!report.ok()) return 4;
  std::printf("level %s\n", report.level.level.c_str());
  for (const csdkit::csd::EntryReport& e : report.entries)
    std::printf("%s %s %llu %s\n", csdkit::csd::to_string(e.kind), e.name.c_str(),
                static_cast<unsigned long long>(e.size), e.sha256.size() == 64 ? "hashed" : "-");
  return 0;
}
)";

// What the consumer says about the CSD of small_csd.
const std::string kConsumerSays = std::string("ok success ") + CSDKIT_VERSION_STRING +
                                  "\nlevel LCP005\n"
                                  "expand BIN\\ONE.DLL 11 hashed\n"
                                  "copy SAMPLES\\PROJECTS\\A.PRJ 7 hashed\n";

// A CSD at level LCP005 with a packed entry and a copied one.
void small_csd(installer_test::Scenario& s) {
  s.compressed("BIN\\ONE.DLL", installer_test::packed("one one one"), "old one");
  s.copied("SAMPLES\\PROJECTS\\A.PRJ", "project", "old project");
  s.list("BIN\\ONE.DLL\r\nSAMPLES\\PROJECTS\\A.PRJ\r\n");
}

// Runs a consumer built from kConsumer on a small CSD.
void expect_consumer_runs(const fs::path& program) {
  installer_test::Scenario s;
  small_csd(s);
  RunResult ran = run(program.string(), {s.csd.string()}, program.parent_path(), {}, "");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, kConsumerSays);
}

// What the tools need from the environment: the search path and a home.
Environment tool_environment() {
  Environment env;
  for (const char* name : {"PATH", "HOME", "TMPDIR"})
    if (const char* v = std::getenv(name)) env[name] = v;
  return env;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new installer_test::TempTree;
    prefix_ = tree_->path() / "prefix";
    result_ = run(CSDKIT_CMAKE, {"--install", CSDKIT_BUILD_DIR, "--prefix", prefix_.string()},
                  tree_->path(), tool_environment(), "");
  }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(result_.status, 0) << result_.out << result_.err; }

  // The folder the library went to (lib, lib64 or a multiarch folder).
  static fs::path libdir() {
    for (const auto& e : fs::recursive_directory_iterator(prefix_))
      if (e.path().filename() == "libcsdkit.a") return e.path().parent_path();
    return {};
  }

  static installer_test::TempTree* tree_;
  static fs::path prefix_;
  static RunResult result_;
};

installer_test::TempTree* Installed::tree_ = nullptr;
fs::path Installed::prefix_;
RunResult Installed::result_;

// The version is written once, in csdkit/version.h: its numbers, its text
// and the build's project version (read from it) agree.
TEST(Version, TheHeaderIsTheProjectVersion) {
  EXPECT_EQ(std::to_string(VERSION_MAJOR) + "." + std::to_string(VERSION_MINOR) + "." +
                std::to_string(VERSION_PATCH),
            VERSION_STRING);
  EXPECT_STREQ(VERSION_STRING, CSDKIT_PROJECT_VERSION);
}

TEST_F(Installed, PutsEachPartWhereItBelongs) {
  for (const char* file :
       {"bin/csdkit", "bin/csdinstall", "share/man/man1/csdkit.1", "share/man/man1/csdinstall.1"})
    EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
  // The public headers, every one and nothing else: no header of src/.
  std::set<std::string> public_headers, installed;
  for (const auto& e : fs::directory_iterator(fs::path(CSDKIT_SOURCE_DIR) / "include/csdkit"))
    public_headers.insert("csdkit/" + e.path().filename().string());
  for (const auto& e : fs::recursive_directory_iterator(prefix_ / "include"))
    if (!e.is_directory()) installed.insert(fs::relative(e.path(), prefix_ / "include").string());
  EXPECT_EQ(installed, public_headers);
  EXPECT_TRUE(public_headers.count("csdkit/csd.h") && public_headers.count("csdkit/apply.h"));
  const fs::path lib = libdir();
  ASSERT_FALSE(lib.empty()) << "no libcsdkit.a under " << prefix_;
  EXPECT_TRUE(fs::is_regular_file(lib / "cmake/csdkit/csdkitConfig.cmake"));
  EXPECT_TRUE(fs::is_regular_file(lib / "pkgconfig/csdkit.pc"));
  // The installed program runs from there.
  RunResult v = run((prefix_ / "bin/csdkit").string(), {"--version"}, prefix_, {}, "");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("csdkit ") + CSDKIT_VERSION_STRING + "\n");
}

TEST_F(Installed, ConsumerBuildsWithFindPackage) {
  const fs::path src = tree_->path() / "cmake-consumer";
  const fs::path build = tree_->path() / "cmake-consumer-build";
  put(src / "main.cpp", kConsumer);
  put(src / "CMakeLists.txt",
      "cmake_minimum_required(VERSION 3.20)\n"
      "project(consumer LANGUAGES CXX)\n"
      "find_package(csdkit 0.1 REQUIRED)\n"
      "add_executable(consumer main.cpp)\n"
      "target_link_libraries(consumer PRIVATE csdkit::csdkit)\n");
  const Environment env = tool_environment();
  RunResult configure =
      run(CSDKIT_CMAKE,
          {"-S", src.string(), "-B", build.string(), "-DCMAKE_PREFIX_PATH=" + prefix_.string(),
           "-DCMAKE_CXX_COMPILER=" + std::string(CSDKIT_CXX),
           "-DCMAKE_CXX_FLAGS=" + std::string(CSDKIT_CONSUMER_FLAGS),
           "-DCMAKE_EXE_LINKER_FLAGS=" + std::string(CSDKIT_CONSUMER_FLAGS)},
          tree_->path(), env, "");
  ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
  RunResult compile = run(CSDKIT_CMAKE, {"--build", build.string()}, tree_->path(), env, "");
  ASSERT_EQ(compile.status, 0) << compile.out << compile.err;
  expect_consumer_runs(build / "consumer");
}

TEST_F(Installed, ConsumerBuildsWithPkgConfig) {
  const std::string pkg_config = CSDKIT_PKG_CONFIG;
  ASSERT_EQ(pkg_config.find("NOTFOUND"), std::string::npos)
      << "pkg-config was not found when the build was configured (Debian: apt-get install "
         "pkgconf)";
  Environment env = tool_environment();
  env["PKG_CONFIG_PATH"] = (libdir() / "pkgconfig").string();
  // The library is a static archive: --static adds what it needs from
  // outside (libcrypto's own flags).
  RunResult flags =
      run(pkg_config, {"--static", "--cflags", "--libs", "csdkit"}, tree_->path(), env, "");
  ASSERT_EQ(flags.status, 0) << flags.err;
  const fs::path dir = tree_->path() / "pc-consumer";
  put(dir / "main.cpp", kConsumer);
  // No -std here: the headers need C++20, and the flags pkg-config gives
  // must say so to a compiler whose default is older.
  EXPECT_NE(flags.out.find("-std=c++20"), std::string::npos) << flags.out;
  std::vector<std::string> args = {(dir / "main.cpp").string(), "-o", (dir / "consumer").string()};
  for (const std::string& w : words(flags.out)) args.push_back(w);
  for (const std::string& w : words(CSDKIT_CONSUMER_FLAGS)) args.push_back(w);
  RunResult compile = run(CSDKIT_CXX, args, dir, env, "");
  ASSERT_EQ(compile.status, 0) << compile.out << compile.err;
  expect_consumer_runs(dir / "consumer");
}

TEST_F(Installed, ManualPagesFormatWithoutWarnings) {
  const std::string man = CSDKIT_MAN;
  ASSERT_EQ(man.find("NOTFOUND"), std::string::npos)
      << "man was not found when the build was configured (Debian: apt-get install man-db)";
  for (const char* page : {"csdkit.1", "csdinstall.1"}) {
    Environment env = tool_environment();
    env["MANWIDTH"] = "80";
    env["LC_ALL"] = "C.UTF-8";
    RunResult r =
        run(man, {"--warnings", "-E", "UTF-8", "-l", (prefix_ / "share/man/man1" / page).string()},
            tree_->path(), env, "");
    EXPECT_EQ(r.status, 0) << page << ": " << r.err;
    EXPECT_EQ(r.err, "") << page;
    EXPECT_NE(r.out.find("NAME"), std::string::npos) << page;
  }
}

}  // namespace
}  // namespace csdkit
