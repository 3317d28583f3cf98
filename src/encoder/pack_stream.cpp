// pack_stream: the public entry of the encoder, and the choice of the set.
//
// With the set left open, the first 256 KiB of input are read ahead. An
// input of at most 64 KiB is packed with both sets in memory and the
// smaller stream is written. A longer input is judged from those bytes:
// object code and other binary data where control bytes (zeros mostly)
// are the majority, yet far from random, gain from the small set's cheaper middle distances
// (385..1408 bytes back cost 10 extra bits there, 13 in the large set); text gains from the large
// set's longer window, and data that hardly compresses needs its stored blocks. The chosen set
// packs the whole input, starting from the bytes read ahead and going on from the source, so memory
// stays bounded.
#include <cmath>
#include <new>
#include <vector>

#include "csdkit/pack.h"
#include "encoder/stream_encoder.h"
#include "model/stream_abort.h"

namespace csdkit {

namespace {

constexpr std::size_t kSampleSize = 1 << 18;
constexpr std::size_t kTryBothLimit = 1 << 16;

class CallbackSource final : public ByteSource {
 public:
  explicit CallbackSource(const PackRead& read) : read_(read) {}
  long read(std::uint8_t* buffer, std::size_t size) override { return read_(buffer, size); }

 private:
  const PackRead& read_;
};

// Bytes read ahead, then the rest of another source.
class PrefixedSource final : public ByteSource {
 public:
  PrefixedSource(const std::vector<std::uint8_t>& prefix, ByteSource* rest)
      : prefix_(prefix), rest_(rest) {}
  long read(std::uint8_t* buffer, std::size_t size) override {
    if (at_ < prefix_.size()) {
      std::size_t n = std::min(size, prefix_.size() - at_);
      std::copy_n(prefix_.data() + at_, n, buffer);
      at_ += n;
      return static_cast<long>(n);
    }
    return rest_ ? rest_->read(buffer, size) : 0;
  }

 private:
  const std::vector<std::uint8_t>& prefix_;
  ByteSource* rest_;
  std::size_t at_ = 0;
};

class CallbackSink final : public ByteSink {
 public:
  explicit CallbackSink(const PackWrite& write) : write_(write) {}
  bool write(const std::uint8_t* data, std::size_t size) override { return write_(data, size); }

 private:
  const PackWrite& write_;
};

// Reads up to `limit` bytes; true when the input ended within them.
bool read_ahead(ByteSource& source, std::vector<std::uint8_t>& out, std::size_t limit) {
  out.resize(limit);
  std::size_t have = 0;
  while (have < limit) {
    long n = source.read(out.data() + have, limit - have);
    if (n < 0) throw StreamAbort{Error::read_failed, "read failed"};
    if (n == 0) {
      out.resize(have);
      return true;
    }
    have += static_cast<std::size_t>(n);
  }
  // One more read tells whether the input ends exactly here.
  std::uint8_t probe;
  long n = source.read(&probe, 1);
  if (n < 0) throw StreamAbort{Error::read_failed, "read failed"};
  if (n == 0) return true;
  out.push_back(probe);
  return false;
}

// The set for an input that begins with `sample`.
int guess_set(const std::vector<std::uint8_t>& sample) {
  std::size_t count[256] = {};
  for (std::uint8_t b : sample) ++count[b];
  double entropy = 0;
  std::size_t control = 0;
  for (int v = 0; v < 256; ++v) {
    if (!count[v]) continue;
    double f = static_cast<double>(count[v]) / static_cast<double>(sample.size());
    entropy -= f * std::log2(f);
    if (v < 9 || (v > 13 && v < 32)) control += count[v];
  }
  if (entropy > 7.0) return PACK_SET_LARGE;
  return control * 2 > sample.size() ? PACK_SET_SMALL : PACK_SET_LARGE;
}

void run(const PackRead& read, const PackWrite& write, std::uint32_t seed,
         const PackOptions& options, PackStats& stats) {
  CallbackSource source(read);
  CallbackSink sink(write);
  if (options.set != PACK_SET_AUTO) {
    stats.set = options.set;
    encode_stream(source, sink, seed, options.set, options.level, options, stats);
    return;
  }
  std::vector<std::uint8_t> ahead;
  const bool ended = read_ahead(source, ahead, kSampleSize);
  if (!ended || ahead.size() > kTryBothLimit) {
    const int set = guess_set(ahead);
    PrefixedSource rest(ahead, ended ? nullptr : &source);
    stats.set = set;
    encode_stream(rest, sink, seed, set, options.level, options, stats);
    return;
  }
  std::vector<std::uint8_t> streams[2];
  PackStats tried[2];
  for (int set : {PACK_SET_SMALL, PACK_SET_LARGE}) {
    PrefixedSource whole(ahead, nullptr);
    VectorSink out(streams[set]);
    tried[set].set = set;
    encode_stream(whole, out, seed, set, options.level, options, tried[set]);
  }
  const int best = streams[PACK_SET_SMALL].size() <= streams[PACK_SET_LARGE].size()
                       ? PACK_SET_SMALL
                       : PACK_SET_LARGE;
  stats = tried[best];
  if (!sink.write(streams[best].data(), streams[best].size()))
    throw StreamAbort{Error::write_failed, "write failed"};
}

}  // namespace

Error pack_stream(const PackRead& read, const PackWrite& write, std::uint32_t seed,
                  const PackOptions& options, PackStats* stats) {
  if (options.level < 1 || options.level > 9) return Error::bad_options;
  if (options.set != PACK_SET_AUTO && options.set != PACK_SET_SMALL &&
      options.set != PACK_SET_LARGE)
    return Error::bad_options;
  PackStats local;
  PackStats& s = stats ? *stats : local;
  s = PackStats{};
  try {
    run(read, write, seed, options, s);
    return Error::ok;
  } catch (const StreamAbort& abort) {
    return abort.code;
  } catch (const std::bad_alloc&) {
    return Error::out_of_memory;
  }
}

}  // namespace csdkit
