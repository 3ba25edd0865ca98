/*
 * Runs a task's target on a thread of its own, according to a schedule. start launches the thread,
 * which enters the body of the timer's class: one run at once, one run after the interval, or
 * repeated runs within a daily time window. Each body goes through call_filter, which logs
 * failures and tells the observer. The event named finished is how other threads ask a timer to
 * end, and stop and cancel only raise it without waiting for the thread.
 */
#include "model/task_timer.h"

#include <atomic>

#include <cstdio>
#include <ctime>
#include <iostream>

#include "logging/log_conf.h"
#include "platform/local_time.h"
#include "util/exception.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

const std::vector<std::pair<int, std::string>>& repeated_pattern_dict()
{
    static const std::vector<std::pair<int, std::string>> dict = {
        {RepeatedPatternRepeated, "循环模式"},
        {RepeatedPatternTimer, "目标模式"},
        {RepeatedPatternOnce, "手动模式"},
    };
    return dict;
}

std::string repeated_pattern_text(int pattern) { return text_of(repeated_pattern_dict(), pattern); }

const FieldTable& TimerParam::field_table()
{
    static const FieldTable t = Fields<TimerParam>()
                                    .integer("repeated_pattern", &TimerParam::repeated_pattern)
                                    .integer("interval", &TimerParam::interval)
                                    .text("start_time", &TimerParam::start_time)
                                    .text("end_time", &TimerParam::end_time);
    return t;
}

ClockTime ClockTime::now()
{
    const std::tm t = platform::local_time(std::time(nullptr));
    return {t.tm_hour, t.tm_min, t.tm_sec};
}

// Wraps around midnight in both directions and drops fractions of a second. 23:59:30 plus 60000 ms
// is 86430 s, or 30 after the remainder, giving 00:00:30. 00:00:10 minus 30 s is -20, and adding a
// day gives 23:59:40.
ClockTime ClockTime::after(std::chrono::milliseconds d) const
{
    constexpr long long day = 24 * 60 * 60;
    const long long seconds = ((hour * 60LL + minute) * 60 + second + d.count() / 1000) % day;
    const int s = static_cast<int>(seconds < 0 ? seconds + day : seconds);
    return {s / 3600, s / 60 % 60, s % 60};
}

std::string ClockTime::hour_minute() const
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
    return text;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Minutes since midnight of an "HH:MM" text.
int parse_hour_minute(const std::string& text)
{
    const char* t = text.c_str();
    // Both digits are required: "09:30" gives 570, while "9:30" and "24:00" throw.
    if (text.size() == 5 && is_digit(t[0]) && is_digit(t[1]) && t[2] == ':' && is_digit(t[3]) && is_digit(t[4])) {
        const int hour = (t[0] - '0') * 10 + (t[1] - '0');
        const int minute = (t[3] - '0') * 10 + (t[4] - '0');
        if (hour < 24 && minute < 60) return hour * 60 + minute;
    }
    throw Error(format("time data '{}' does not match format '%H:%M'", text));
}

}  // namespace

bool TimerParam::check_time() const { return check_time(ClockTime::now()); }

bool TimerParam::check_time(const ClockTime& now) const
{
    // Seconds are dropped, so the end minute counts in full: with an end of 18:00, 18:00:59 is
    // still inside.
    const int current = now.hour * 60 + now.minute;
    const int start = parse_hour_minute(start_time);
    const int end = parse_hour_minute(end_time);
    // Equal start and end mean the whole day, not a single minute.
    if (start == end) return true;
    if (start < end) return start <= current && current <= end;
    // The window crosses midnight. For 22:00 to 06:00 (1320 to 360), 23:30 is 1410 and inside,
    // while 12:00 is 720 and outside.
    return current >= start || current <= end;
}

// --- Event ------------------------------------------------------------------------------

void Event::set()
{
    {
        // Changing the flag under the mutex keeps a waiter from missing the notification between
        // testing the flag and going to sleep.
        std::lock_guard lock(mutex_);
        flag_ = true;
    }
    cv_.notify_all();
}

bool Event::is_set() const
{
    std::lock_guard lock(mutex_);
    return flag_;
}

bool Event::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and an event set beforehand, which returns at once.
    // The result is false only when the time ran out with the flag still down.
    cv_.wait_for(lock, timeout, [this] { return flag_; });
    return flag_;
}

// --- timers -----------------------------------------------------------------------------

Timer::Timer(Target target, RunArgs kwargs, TimerParamPtr timer_param)
    : target_(std::move(target)), kwargs_(std::move(kwargs)),
      timer_param_(timer_param ? std::move(timer_param) : std::make_shared<TimerParam>())
{}

Timer::~Timer()
{
    // Destroying a started timer that was not joined blocks until its thread ends, including a run
    // under way, which the event does not interrupt.
    if (thread_.joinable()) {
        finished.set();
        thread_.join();
    }
}

void Timer::start()
{
    thread_ = std::thread([this] {
        adopt_log_identity();
        body();
    });
}

void Timer::join()
{
    if (thread_.joinable()) thread_.join();
}

void Timer::stop()
{
    std::cout << "stop timer" << std::endl;
    finished.set();
}

void Timer::cancel()
{
    std::cout << "cancel timer" << std::endl;
    finished.set();
}

std::chrono::milliseconds Timer::interval_length() const { return std::chrono::minutes(1) * timer_param_->interval; }

namespace {
std::atomic<RunObserver*> run_observer{nullptr};
}

void set_run_observer(RunObserver* observer) { run_observer = observer; }

void Timer::call_filter()
{
    // The pointer is read once, so the start and the end of a run go to the same observer even if
    // another is set meanwhile. That observer must outlive the run.
    RunObserver* observer = run_observer;
    if (observer) observer->run_started();
    bool failed = true;
    try {
        if (target_) target_(kwargs_);
        // Reached only when the target returned normally, so both handlers leave the run marked as
        // failed.
        failed = false;
    } catch (const std::exception& e) {
        std::string text = make_exception_str(e);
        std::cout << text << std::endl;
        TLOG_ERROR(text);
    } catch (...) {
        std::string text = "Exception: unknown failure";
        std::cout << text << std::endl;
        TLOG_ERROR(text);
    }
    if (observer) observer->run_ended(failed);
}

void Timer::body()
{
    // A true result from pause skips the run.
    if (!pause(interval_length())) call_filter();
    finished.set();
}

// Runs at once, using neither the interval nor the time window.
void TimerOnce::body() { call_filter(); }

void TimerRepeated::body()
{
    try {
        // Starting outside the window is only logged: the loop goes on and tests the window at
        // every turn, so runs begin once it opens.
        if (!timer_param_->check_time(time_of_day())) {
            TLOG_ERROR(format("当前时间[{}]不在定时器范围：[{}-{}]", time_of_day().hour_minute(),
                              timer_param_->start_time, timer_param_->end_time));
        }
        while (!finished.is_set()) {
            if (timer_param_->check_time(time_of_day())) call_filter();
            // The lower bound keeps an interval of 0 from making the loop spin without a pause.
            if (pause(std::max(interval_length(), min_pause))) break;
        }
    } catch (const std::exception& e) {
        // a window that cannot be read ends the timer, and its worker with it
        TLOG_ERROR(make_exception_str(e));
    }
}

}  // namespace tavrin
