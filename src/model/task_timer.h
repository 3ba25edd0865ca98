#pragma once
// Schedules: the timer parameters, the daily window test and the timer threads that call a
// task's filter inside its worker process.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/filter.h"
#include "model/serialize.h"

namespace tavrin {

enum RepeatedPattern : int {
    RepeatedPatternRepeated = 0,
    RepeatedPatternTimer = 1,
    RepeatedPatternOnce = 2,
};

// Display texts of the call patterns, in the order lists show them.
const std::vector<std::pair<int, std::string>>& repeated_pattern_dict();
std::string repeated_pattern_text(int pattern);

// A time of day to the second, local time.
struct ClockTime {
    int hour = 0;
    int minute = 0;
    int second = 0;

    static ClockTime now();
    // The time of day `d` later; past midnight it is the next day's.
    ClockTime after(std::chrono::milliseconds d) const;
    // "HH:MM"
    std::string hour_minute() const;
};

class TimerParam : public Record {
    TAVRIN_RECORD(TimerParam)
public:
    int repeated_pattern = RepeatedPatternRepeated;
    int interval = 0;  // minutes
    std::string start_time;  // HH:MM
    std::string end_time;  // HH:MM

    // Whether the time of day (hour and minute) lies inside the daily window. Error when a
    // window end is not of the HH:MM form.
    bool check_time() const;
    bool check_time(const ClockTime& now) const;
};

using TimerParamPtr = std::shared_ptr<TimerParam>;

// A flag that can be waited on with a time-out and set from any thread.
class Event {
public:
    void set();
    bool is_set() const;
    // Waits until the flag is set or the time is up; true when the flag is set.
    bool wait(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool flag_ = false;
};

// Told of each call of a timer's target in this process, which is a run of its task: its
// start, and its end with whether it failed (a failure's ERROR line is logged before the end
// is told). Called on the timer's thread.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void run_started() = 0;
    virtual void run_ended(bool failed) = 0;
};
// The process's observer; nullptr for none. It must outlive the timers that call it.
void set_run_observer(RunObserver* observer);

// Target mode: one call after `interval` minutes. TimerOnce and TimerRepeated replace the body.
class Timer {
public:
    using Target = std::function<void(const RunArgs&)>;
    Timer(Target target, RunArgs kwargs, TimerParamPtr timer_param);
    virtual ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void start();
    void join();
    bool joinable() const { return thread_.joinable(); }
    void stop();
    void cancel();

    Event finished;
    // Shortest pause between two passes of loop mode, so that it never spins.
    std::chrono::milliseconds min_pause{std::chrono::seconds(1)};
    // The time source of the timer, replaceable as a whole (tests run schedules on a clock of
    // their own, without waiting): the time of day of the daily window test, and the pause
    // between calls, which gives true when the timer was stopped meanwhile.
    struct Clock {
        std::function<ClockTime()> time_of_day;
        std::function<bool(std::chrono::milliseconds)> pause;
    };
    void set_clock(Clock c) { clock_ = std::move(c); }

protected:
    virtual void body();
    // One call of the target; a failure is printed and logged at error level.
    void call_filter();
    std::chrono::milliseconds interval_length() const;

    Target target_;
    RunArgs kwargs_;
    TimerParamPtr timer_param_;

    ClockTime time_of_day() const { return clock_.time_of_day ? clock_.time_of_day() : ClockTime::now(); }
    bool pause(std::chrono::milliseconds d) { return clock_.pause ? clock_.pause(d) : finished.wait(d); }

private:
    Clock clock_;
    std::thread thread_;
};

class TimerOnce : public Timer {
public:
    using Timer::Timer;

protected:
    void body() override;
};

class TimerRepeated : public Timer {
public:
    using Timer::Timer;

protected:
    void body() override;
};

}  // namespace tavrin
