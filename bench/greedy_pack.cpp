// greedy_pack: a plain greedy packer over the stream writer, for measuring
// the decoder on real data independently of the real encoder's choices.
// Each position takes the longest match found through a hash of the next
// four bytes (one candidate chain of depth 8), else a literal.
//
//   greedy_pack [--small|--large] [--seed N] SRC DST
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kit/stream_writer.h"

int main(int argc, char** argv) {
  bool large = true;
  std::uint32_t seed = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--small")
      large = false;
    else if (a == "--large")
      large = true;
    else if (a == "--seed" && i + 1 < argc)
      seed = static_cast<std::uint32_t>(std::stoul(argv[++i], nullptr, 0));
    else
      files.push_back(a);
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: greedy_pack [--small|--large] [--seed N] SRC DST\n");
    return 2;
  }
  std::ifstream in(files[0], std::ios::binary);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  csdkit::StreamWriter w(large, seed);
  const std::size_t W = w.models().params.window_size;
  constexpr int kBits = 16;
  constexpr int kDepth = 8;
  std::vector<std::int64_t> head(1 << kBits, -1);
  std::vector<std::int64_t> prev(data.size(), -1);
  auto hash = [&](std::size_t p) {
    std::uint32_t v;
    std::memcpy(&v, &data[p], 4);
    return (v * 2654435761u) >> (32 - kBits);
  };
  auto insert = [&](std::size_t p) {
    if (p + 4 > data.size()) return;
    auto h = hash(p);
    prev[p] = head[h];
    head[h] = static_cast<std::int64_t>(p);
  };
  std::size_t p = 0;
  while (p < data.size()) {
    std::size_t best = 0, best_d = 0;
    if (p + 4 <= data.size()) {
      std::int64_t c = head[hash(p)];
      for (int k = 0; k < kDepth && c >= 0 && p - static_cast<std::size_t>(c) <= W; ++k) {
        std::size_t q = static_cast<std::size_t>(c);
        std::size_t n = 0;
        while (n < 153 && p + n < data.size() && data[q + n] == data[p + n]) ++n;
        if (n > best) best = n, best_d = p - q;
        c = prev[q];
      }
    }
    if (best >= 4) {
      w.match(static_cast<unsigned>(best_d), static_cast<unsigned>(best));
      for (std::size_t i = 0; i < best; ++i) insert(p + i);
      p += best;
    } else {
      w.literal(data[p]);
      insert(p);
      ++p;
    }
  }
  std::vector<std::uint8_t> out = w.finish();
  std::ofstream o(files[1], std::ios::binary);
  o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return o ? 0 : 1;
}
