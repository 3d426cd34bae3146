// SPDX-License-Identifier: MIT
#include "support/timestamp.h"

#include <gtest/gtest.h>

namespace brimvale::timestamp {
namespace {

using namespace std::chrono;

// Checks the exact text written for known times, then that parsing gives the same times back and
// refuses malformed text. The sample date is a leap day and its parts are small, so calendar
// handling and zero padding are both tested.
TEST(Timestamp, FormatsUtcWithMilliseconds) {
    const auto t = Clock::time_point{sys_days{2024y / 2 / 29} + 23h + 5min + 9s + 7ms};
    EXPECT_EQ(format(t), "2024-02-29T23:05:09.007Z");
    EXPECT_EQ(format(Clock::time_point{}), "1970-01-01T00:00:00.000Z");
    // The current time cannot be predicted, so only its length and final letter are checked.
    const std::string n = now();
    ASSERT_EQ(n.size(), 24u);
    EXPECT_EQ(n.back(), 'Z');
}

TEST(Timestamp, ParsesWhatItWritesAndToleratesFractionDigits) {
    const auto t = parse("2024-02-29T23:05:09.007Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(format(*t), "2024-02-29T23:05:09.007Z");
    // Reading is looser than writing: a missing or short fraction comes back padded to three
    // digits.
    EXPECT_EQ(format(*parse("2024-02-29T23:05:09Z")), "2024-02-29T23:05:09.000Z");
    EXPECT_EQ(format(*parse("2024-02-29T23:05:09.5Z")), "2024-02-29T23:05:09.500Z");
    // In order: empty text, a day that does not exist, a space for the T, no Z, a point without
    // digits, and hour 24.
    for (const char* bad : {"", "2024-02-30T00:00:00.000Z", "2024-02-29 23:05:09Z", "2024-02-29T23:05:09.007",
                            "2024-02-29T23:05:09.Z", "2024-02-29T24:00:00Z"})
        EXPECT_FALSE(parse(bad)) << bad;
}

} // namespace
} // namespace brimvale::timestamp
