#pragma once
// Dates of test mail, taken from the test's own clock.
#include <chrono>
#include <cstdio>
#include <string>

namespace tavrin::test {

// An RFC 5322 date-time `days_ago` days before now, written in UTC+8.
inline std::string mail_date_days_ago(int days_ago)
{
    using namespace std::chrono;
    const auto t = floor<seconds>(system_clock::now()) - days(days_ago) + hours(8);
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02u %s %d %02lld:%02lld:%02lld +0800", static_cast<unsigned>(ymd.day()),
                  months[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                  static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                  static_cast<long long>(hms.seconds().count()));
    return buf;
}

}  // namespace tavrin::test
