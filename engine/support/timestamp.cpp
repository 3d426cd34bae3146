// SPDX-License-Identifier: MIT
#include "support/timestamp.h"

#include <cstdio>

namespace brimvale::timestamp {

using namespace std::chrono;

// Converts between system clock times and UTC text of fixed layout. format() splits a time into a
// date and a time of day, and now() applies it to the current time. parse() checks each position
// of the text, then the calendar and clock ranges, before it builds a time.
std::string format(Clock::time_point when) {
    // Rounding down, not toward zero, keeps times before 1970 right: one millisecond before the
    // epoch becomes 1969-12-31T23:59:59.999Z.
    const auto ms = floor<milliseconds>(when);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss hms{ms - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                  long(hms.minutes().count()), long(hms.seconds().count()),
                  long(hms.subseconds().count()));
    return buf;
}

std::string now() { return format(Clock::now()); }

std::optional<Clock::time_point> parse(std::string_view text) {
    // Reads exactly n digits at pos, and refuses before reading past the end of the text.
    auto digits = [&](size_t pos, size_t n, int& out) {
        if (pos + n > text.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    // The shortest accepted form, without a fraction, has 20 characters. Testing that early makes
    // the fixed positions that follow valid to read.
    if (!digits(0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(5, 2, mo) ||
        text[7] != '-' || !digits(8, 2, d) || text[10] != 'T' || !digits(11, 2, h) ||
        text[13] != ':' || !digits(14, 2, mi) || text[16] != ':' || !digits(17, 2, s))
        return std::nullopt;
    size_t pos = 19;
    long long fracMs = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // The first digit counts hundreds of milliseconds, so ".5" gives 500. After three digits
        // the scale is 0, so ".1239" gives 123 and the rest is dropped.
        int scale = 100;
        size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fracMs += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos + 1 != text.size() || text[pos] != 'Z') return std::nullopt;
    const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // ok() refuses dates such as 30 February. Second 60 is let through for leap seconds, and
    // 23:59:60 becomes midnight of the next day.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    return Clock::time_point{sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} +
                             milliseconds{fracMs}};
}

} // namespace brimvale::timestamp
