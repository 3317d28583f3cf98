// The fixed-capacity arena: it fails when full (its own bookkeeping counted),
// reuses what is released, and each decode_file call starts from a fresh one
// that is the default resource only while the decoder runs.
#include "platform/arena.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory_resource>
#include <new>
#include <vector>

#include "csdkit/sais60.h"
#include "installer/decode_file.h"
#include "kit/installer_support.h"
#include "platform/file_layer.h"

namespace csdkit {
namespace {

namespace fs = std::filesystem;
using installer_test::abc_stream;
using installer_test::get;
using installer_test::put;
using installer_test::TempTree;

TEST(FixedArena, FailsWhenTheBlockIsUsedUp) {
  for (std::size_t size : {std::size_t{16}, std::size_t{24}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    auto arena = platform::FixedArena::create(64 * 1024);
    ASSERT_TRUE(arena);
    std::size_t handed_out = 0;
    EXPECT_THROW(
        for (;;) {
          void* p = arena->resource()->allocate(size, 8);
          ASSERT_NE(p, nullptr);
          handed_out += size;
        },
        std::bad_alloc);
    EXPECT_LE(arena->used(), arena->capacity());
    EXPECT_LE(handed_out, arena->capacity());
    EXPECT_GT(handed_out, arena->capacity() / 2);
  }
}

TEST(FixedArena, ReusesReleasedMemory) {
  // Pooled sizes and sizes beyond the pool, each allocated and released far
  // more often than the block could hold at once.
  for (std::size_t size : {std::size_t{1}, std::size_t{20}, std::size_t{255}, std::size_t{9000}}) {
    SCOPED_TRACE(size);
    auto arena = platform::FixedArena::create(64 * 1024);
    ASSERT_TRUE(arena);
    std::pmr::memory_resource* r = arena->resource();
    for (int round = 0; round < 200; ++round) {
      std::vector<void*> live;
      for (int i = 0; i < 4; ++i) live.push_back(r->allocate(size, 1));  // throws when not reused
      for (void* p : live) r->deallocate(p, size, 1);
    }
    EXPECT_LE(arena->used(), arena->capacity());
  }
}

TEST(FixedArena, ABlockTooSmallForTheHeapGivesNoArena) {
  EXPECT_FALSE(platform::FixedArena::create(0));
}

class DecodeFileArena : public testing::Test {
 protected:
  void SetUp() override {
    source = dir.path() / "in.sai";
    put(source, abc_stream());
  }
  // decode_file on the opened source into `destination`, written only when
  // the decode succeeded (the old file stays otherwise).
  int decode(const fs::path& destination, std::size_t arena_size, std::size_t* used) {
    platform::Fd in;
    struct stat st {};
    if (platform::open_source_path(source, in, st) != 0) return -1;
    std::string out;
    WriteCallback write = [&out](const std::uint8_t* data, std::size_t size) {
      out.append(reinterpret_cast<const char*>(data), size);
      return true;
    };
    DecodeOutcome o = installer::decode_file(installer_test::run_decoder(), in.get(), write,
                                             INSTALLER_SEED, arena_size, used);
    if (o.result == DECODE_OK) put(destination, out);
    return o.result;
  }
  TempTree dir;
  fs::path source;
};

TEST_F(DecodeFileArena, EachFileStartsFromAnEmptyArena) {
  std::size_t first = 0;
  ASSERT_EQ(decode(dir.path() / "one", installer::DECODE_ARENA_SIZE, &first), DECODE_OK);
  ASSERT_GT(first, 0u);  // the decoder's memory came from the arena
  // An arena just as large as one decode needs (give or take the block's
  // alignment) serves file after file: nothing of one is counted against the
  // next.
  const std::size_t size = first + 256;
  for (const char* name : {"two", "three", "four"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decode(dir.path() / name, size, nullptr), DECODE_OK);
    EXPECT_EQ(get(dir.path() / name), installer_test::kAbcText);
  }
}

TEST_F(DecodeFileArena, ATooSmallArenaEndsTheDecodeWith15AndTheNextFileStillSucceeds) {
  const fs::path destination = dir.path() / "out";
  put(destination, "old");
  std::size_t needed = 0;
  ASSERT_EQ(decode(dir.path() / "probe", installer::DECODE_ARENA_SIZE, &needed), DECODE_OK);
  for (std::size_t size : {std::size_t{0}, std::size_t{1024}, needed / 2, needed - 4096}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(decode(destination, size, nullptr), DECODE_BAD_STREAM);
    EXPECT_EQ(get(destination), "old");
    EXPECT_EQ(decode(dir.path() / "next", installer::DECODE_ARENA_SIZE, nullptr), DECODE_OK);
  }
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(DecodeFileArena, AnArenaThatCannotBeHadGives15) {
  const fs::path destination = dir.path() / "out";
  put(destination, "old");
  EXPECT_EQ(decode(destination, static_cast<std::size_t>(-1) / 2, nullptr), DECODE_BAD_STREAM);
  EXPECT_EQ(get(destination), "old");
}
#endif

// A resource that only counts, to see whether anything reaches it.
class CountingResource : public std::pmr::memory_resource {
 public:
  int allocations = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++allocations;
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

TEST_F(DecodeFileArena, TheDefaultResourceIsRestoredAndNeverUsedByTheDecode) {
  CountingResource counting;
  std::pmr::memory_resource* previous = std::pmr::set_default_resource(&counting);
  int result = decode(dir.path() / "out", installer::DECODE_ARENA_SIZE, nullptr);
  std::pmr::memory_resource* after = std::pmr::set_default_resource(previous);
  EXPECT_EQ(result, DECODE_OK);
  EXPECT_EQ(after, &counting);
  EXPECT_EQ(counting.allocations, 0);
}

}  // namespace
}  // namespace csdkit
