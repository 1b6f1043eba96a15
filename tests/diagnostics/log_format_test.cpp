/*
 * Checks the text side of logging without touching a file: level names, the filter, the line
 * layout and the source location prefix. Lines show local time, so the LogFormat fixture sets the
 * zone to UTC and restores the previous one, while utc() supplies fixed instants that do not
 * depend on the zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "orvanel/diagnostics/log.h"

namespace orvanel::diagnostics {
namespace {

// Sets the C runtime's time zone (none: unset) and makes it take effect.
void set_time_zone(const char* zone) {
#ifdef _WIN32
  ::_putenv_s("TZ", zone ? zone : "");
  ::_tzset();
#else
  if (zone) {
    ::setenv("TZ", zone, 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
#endif
}

TEST(LogLevel, NamesAndFilter) {
  struct Case {
    int level;
    const char* name;
    bool written;
  };
  // Not a simple threshold: 6 is dropped, yet 7 and 255 above it are written as "unknown".
  const Case cases[] = {
      {0, "trace", false}, {1, "debug", false},  {2, "info", true},
      {3, "warn", true},   {4, "err", true},     {5, "critical", true},
      {6, "off", false},   {7, "unknown", true}, {255, "unknown", true},
  };
  for (const Case& c : cases) {
    const auto level = static_cast<LogLevel>(c.level);
    EXPECT_EQ(level_name(level), c.name) << c.level;
    EXPECT_EQ(passes_filter(level), c.written) << c.level;
  }
}

// Builds a system-clock time from a UTC calendar time plus ticks of 100 ns.
std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute,
                                          int second, long long hundred_ns) {
  // tm counts years from 1900 and months from 0. The conversion below reads the fields as UTC,
  // where mktime would apply the zone under test.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
#ifdef _WIN32
  const std::time_t seconds = _mkgmtime(&tm);
#else
  const std::time_t seconds = timegm(&tm);
#endif
  // 1230 ticks are 123,000 ns, shown as .000123.
  return std::chrono::system_clock::from_time_t(seconds) +
         std::chrono::nanoseconds(hundred_ns * 100);
}

class LogFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before the zone changes, since setenv may invalidate the pointer. had_tz_ keeps an
    // unset variable apart from an empty one.
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    set_time_zone("UTC0");
  }
  void TearDown() override { set_time_zone(had_tz_ ? saved_tz_.c_str() : nullptr); }

 private:
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(LogFormat, ExactLines) {
  struct Case {
    LogLevel level;
    std::chrono::system_clock::time_point when;
    std::uint64_t thread;
    const char* text;
    const char* expected;
  };
  // In the second case rounding would carry all the way into the year 2000. The third shows that
  // line breaks in the text pass through and that no final one is added.
  const Case cases[] = {
      {LogLevel::info, utc(2025, 1, 2, 3, 4, 5, 1230), 4242, "Welcome!",
       "[2025-01-02 03:04:05.000123] [info] [thread 4242] Welcome!"},
      // Sub-microsecond ticks are cut, not rounded.
      {LogLevel::err, utc(1999, 12, 31, 23, 59, 59, 9'999'999), 1, "x",
       "[1999-12-31 23:59:59.999999] [err] [thread 1] x"},
      {static_cast<LogLevel>(9), utc(2030, 6, 15, 12, 0, 0, 0), 77, "two\nlines",
       "[2030-06-15 12:00:00.000000] [unknown] [thread 77] two\nlines"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_log_line(c.level, c.text, c.when, c.thread), c.expected);
  }
}

TEST_F(LogFormat, LocalTimeIsUsed) {
  // POSIX zone offsets count westward, so CET-1 is one hour ahead of UTC and 03:04:05 becomes
  // 04:04:05. TearDown undoes this too.
  set_time_zone("CET-1");
  EXPECT_EQ(format_log_line(LogLevel::warn, "t", utc(2025, 1, 2, 3, 4, 5, 0), 5),
            "[2025-01-02 04:04:05.000000] [warn] [thread 5] t");
}

TEST(LocatedPrefix, FileNameWithoutFolders) {
  EXPECT_EQ(located_prefix("/a/b/TemplatePlugin.cpp", 120, "GlobalSetdown"),
            "[TemplatePlugin.cpp:120:GlobalSetdown] ");
  // Backslashes separate folders on every platform, not just on Windows.
  EXPECT_EQ(located_prefix("C:\\src\\x.cpp", 7, "f"), "[x.cpp:7:f] ");
  EXPECT_EQ(located_prefix("plain.cpp", 1, "g"), "[plain.cpp:1:g] ");
  // Must stay directly above the check, which computes this line's number as __LINE__ - 1.
  const std::string here = ORVANEL_LOCATION;
  EXPECT_EQ(here, "[log_format_test.cpp:" + std::to_string(__LINE__ - 1) + ":TestBody] ");
}

}  // namespace
}  // namespace orvanel::diagnostics
