#include "model/task_timer.h"

#include <iostream>

#include "logging/log_conf.h"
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

std::string repeated_pattern_text(int pattern)
{
    return text_of(repeated_pattern_dict(), pattern);
}

const FieldTable& TimerParam::field_table()
{
    static const FieldTable t = Fields<TimerParam>()
                                    .integer("repeated_pattern", &TimerParam::repeated_pattern)
                                    .integer("interval", &TimerParam::interval)
                                    .text("start_time", &TimerParam::start_time)
                                    .text("end_time", &TimerParam::end_time);
    return t;
}

namespace {

// Minutes since midnight of an "HH:MM" text.
int parse_hour_minute(const std::string& text)
{
    QTime t = QTime::fromString(QString::fromStdString(text), QStringLiteral("HH:mm"));
    if (!t.isValid()) throw Error(format("time data '{}' does not match format '%H:%M'", text));
    return t.hour() * 60 + t.minute();
}

std::string hour_minute(const QTime& t) { return t.toString(QStringLiteral("HH:mm")).toStdString(); }

}  // namespace

bool TimerParam::check_time() const { return check_time(QTime::currentTime()); }

bool TimerParam::check_time(const QTime& now) const
{
    const int current = now.hour() * 60 + now.minute();
    const int start = parse_hour_minute(start_time);
    const int end = parse_hour_minute(end_time);
    if (start == end) return true;
    if (start < end) return start <= current && current <= end;
    return current >= start || current <= end;
}

// --- Event ------------------------------------------------------------------------------

void Event::set()
{
    {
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
    cv_.wait_for(lock, timeout, [this] { return flag_; });
    return flag_;
}

// --- timers -----------------------------------------------------------------------------

Timer::Timer(Target target, RunArgs kwargs, TimerParamPtr timer_param)
    : target_(std::move(target)), kwargs_(std::move(kwargs)),
      timer_param_(timer_param ? std::move(timer_param) : std::make_shared<TimerParam>())
{
}

Timer::~Timer()
{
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

std::chrono::milliseconds Timer::interval_length() const
{
    return std::chrono::minutes(1) * timer_param_->interval;
}

void Timer::call_filter()
{
    try {
        if (target_) target_(kwargs_);
    } catch (const std::exception& e) {
        std::string text = make_exception_str(e);
        std::cout << text << std::endl;
        TLOG_ERROR(text);
    } catch (...) {
        std::string text = "Exception: unknown failure";
        std::cout << text << std::endl;
        TLOG_ERROR(text);
    }
}

void Timer::body()
{
    if (!pause(interval_length())) call_filter();
    finished.set();
}

void TimerOnce::body() { call_filter(); }

void TimerRepeated::body()
{
    try {
        if (!timer_param_->check_time(time_of_day())) {
            TLOG_ERROR(format("当前时间[{}]不在定时器范围：[{}-{}]", hour_minute(time_of_day()),
                              timer_param_->start_time, timer_param_->end_time));
        }
        while (!finished.is_set()) {
            if (timer_param_->check_time(time_of_day())) call_filter();
            if (pause(std::max(interval_length(), min_pause))) break;
        }
    } catch (const std::exception& e) {
        // a window that cannot be read ends the timer, and its worker with it
        TLOG_ERROR(make_exception_str(e));
    }
}

}  // namespace tavrin
