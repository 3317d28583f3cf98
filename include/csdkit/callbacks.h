// csdkit public interface: the byte callbacks that decoding and packing read
// and write through, and the progress callback of a pack.
//
// The codec does no I/O of its own: a program hands it a read callback for
// the input and a write callback for the output, and it calls them as the
// work goes. Which thread calls them is said where they are taken
// (Decoder::set_threads, Encoder).
//
// Failure: a callback reports one by its result (-1 from a read, false from
// a write); the work then ends with Error::read_failed or
// Error::write_failed. A callback may also throw: the work then stops at
// once, any second thread of the context is stopped and joined, and the
// exception passes unchanged to the caller of decode() or pack(); the
// context's error() then reads Error::aborted and the context stays usable
// for the next input. Part of the output may already have been written.
//
// Lifetimes: a callback is only called during the call it is given to, and
// is not kept after it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace csdkit {

// Gives up to `size` bytes into `buffer`: the count given, 0 at the end of
// the input, -1 when the read fails. Fewer bytes than asked is not the end.
using ReadCallback = std::function<long(std::uint8_t* buffer, std::size_t size)>;

// Takes `size` bytes; false when they could not all be taken.
using WriteCallback = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// Hears, now and then, how many input bytes have been packed so far.
using ProgressCallback = std::function<void(std::uint64_t packed)>;

}  // namespace csdkit
