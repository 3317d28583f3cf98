// The one place where the codec's errors meet the installer's numeric
// results: every Error value, with the number it must keep, and the result
// the installer reports for it. The codec's own tests assert Error values;
// only this table speaks of 10..15.
#include <gtest/gtest.h>

#include "csdkit/errors.h"
#include "installer/decode_stream.h"

namespace csdkit {
namespace {

TEST(DecodeResult, EveryErrorHasItsNumberAndItsInstallerResult) {
  struct Row {
    Error error;
    int number;  // stable: programs may have stored it
    int result;
  } rows[] = {
      {Error::ok, 0, DECODE_OK},
      {Error::read_failed, 1, DECODE_READ_FAILED},
      {Error::truncated, 2, DECODE_READ_FAILED},
      {Error::write_failed, 3, DECODE_WRITE_FAILED},
      {Error::bad_magic, 4, DECODE_BAD_STREAM},
      {Error::corrupt, 5, DECODE_BAD_STREAM},
      {Error::out_of_memory, 6, DECODE_BAD_STREAM},
      {Error::bad_options, 7, DECODE_BAD_STREAM},
      {Error::aborted, 8, DECODE_BAD_STREAM},
  };
  int next = 0;
  for (const Row& r : rows) {
    EXPECT_EQ(static_cast<int>(r.error), r.number);
    EXPECT_EQ(r.number, next++) << "the table lists every value, in order";
    EXPECT_EQ(decode_result_for(r.error), r.result) << error_name(r.error);
    EXPECT_STRNE(error_name(r.error), "unknown error");
  }
  EXPECT_STREQ(error_name(static_cast<Error>(next)), "unknown error");
  EXPECT_EQ(DECODE_OK, 0);
  EXPECT_EQ(DECODE_SOURCE_OPEN_FAILED, 10);
  EXPECT_EQ(DECODE_DESTINATION_CREATE_FAILED, 11);
  EXPECT_EQ(DECODE_READ_FAILED, 12);
  EXPECT_EQ(DECODE_WRITE_FAILED, 13);
  EXPECT_EQ(DECODE_BAD_STREAM, 15);
}

}  // namespace
}  // namespace csdkit
