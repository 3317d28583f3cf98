// decode_stream: files around the decoder. See decode_stream.h.
#include "installer/decode_stream.h"

#include "installer/channel.h"
#include "platform/file_io.h"

namespace csdkit {

int decode_result_for(Error error) {
  switch (error) {
    case Error::ok:
      return DECODE_OK;
    case Error::read_failed:
    case Error::truncated:
      return DECODE_READ_FAILED;
    case Error::write_failed:
      return DECODE_WRITE_FAILED;
    case Error::bad_magic:
    case Error::corrupt:
    case Error::out_of_memory:
    case Error::bad_options:
    case Error::aborted:
      break;
  }
  return DECODE_BAD_STREAM;
}

DecodeOutcome decode_stream(Decoder& decoder, const char* source_path, const char* destination_path,
                            std::uint32_t seed) {
  const platform::FileOps& ops = platform::file_ops();
  int in = channel_open(source_path, platform::open_read_flags(), 0, seed);
  if (in < 0) return {DECODE_SOURCE_OPEN_FAILED, Error::ok, "cannot open source"};
  int out = channel_open(destination_path, platform::open_create_flags(),
                         platform::create_permission(), 0);
  if (out < 0) {
    channel_close(in);
    return {DECODE_DESTINATION_CREATE_FAILED, Error::ok, "cannot create destination"};
  }

  ReadCallback read = [in](std::uint8_t* buffer, std::size_t size) -> long {
    return channel_read(in, buffer, static_cast<int>(size));
  };
  WriteCallback write = [out, &ops](const std::uint8_t* data, std::size_t size) {
    long n = ops.write(out, data, size);
    return n >= 0 && static_cast<std::size_t>(n) == size;
  };
  Error error = decoder.decode(read, write, 0);
  int closed_in = channel_close(in);
  int closed_out = channel_close(out);
  if (error != Error::ok) return {decode_result_for(error), error, decoder.error_detail()};
  if (closed_in != 0) return {DECODE_BAD_STREAM, Error::ok, "cannot close source"};
  if (closed_out != 0) return {DECODE_BAD_STREAM, Error::ok, "cannot close destination"};
  if (ops.copy_times(source_path, destination_path) != 0)
    return {DECODE_BAD_STREAM, Error::ok, "cannot stamp destination with the source's times"};
  return {};
}

}  // namespace csdkit
