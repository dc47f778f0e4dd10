// The library's file streams: a file that does not open is told from memory that ran out by the
// open's own errno, never by one left over from before.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "network/Streams.h"

namespace varnok {
namespace {

const std::string kMissing = ::testing::TempDir() + "varnok_no_such_dir/none.txt";

TEST(FileStreams, AFileThatDoesNotOpenIsNoMemoryFailureWhateverErrnoHeldBefore) {
    errno = ENOMEM;  // as an earlier allocation that failed and was dealt with leaves it
    EXPECT_FALSE(open_for_reading(kMissing).is_open());
    errno = ENOMEM;
    EXPECT_FALSE(open_for_writing(kMissing).is_open());
    // An open mode that the stream refuses by itself (reading with truncation) does not reach
    // the C library, which then sets no errno at all.
    errno = ENOMEM;
    EXPECT_FALSE(open_for_reading(kMissing, std::ios::in | std::ios::trunc).is_open());
}

}  // namespace
}  // namespace varnok
