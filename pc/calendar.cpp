#include "pc/calendar.h"

#include <chrono>

WallTime WallTimeAfter(const WallTime& start, std::int64_t nanos) {
  using namespace std::chrono;
  // The time of day and the span stay apart from the date, so that no
  // year of the calendar's range overflows a count of nanoseconds.
  const nanoseconds inDay = hours{start.hour} + minutes{start.minute} + seconds{start.second} +
                            nanoseconds{start.nanos} + nanoseconds{nanos};
  const days carried = floor<days>(inDay);
  const year_month_day date{sys_days{year{start.year} / month{static_cast<unsigned>(start.month)} /
                                     day{static_cast<unsigned>(start.day)}} +
                            carried};
  const hh_mm_ss<nanoseconds> clock{inDay - carried};
  WallTime out;
  out.year = static_cast<int>(date.year());
  out.month = static_cast<int>(static_cast<unsigned>(date.month()));
  out.day = static_cast<int>(static_cast<unsigned>(date.day()));
  out.hour = static_cast<int>(clock.hours().count());
  out.minute = static_cast<int>(clock.minutes().count());
  out.second = static_cast<int>(clock.seconds().count());
  out.nanos = clock.subseconds().count();
  return out;
}
