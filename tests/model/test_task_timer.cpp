/*
 * Tests the daily time window, the time-of-day type and the timers that call a target on a thread
 * of their own. A test builds a TimerParam with window(), hands it to a timer with a target that
 * counts calls, then starts and joins the timer before checking the counts. Where waiting matters,
 * TestClock replaces the real clock, so that hours of pauses pass at once; it has to be set before
 * start. The last test checks which timer Task::make_timer picks for each pattern.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <tuple>

#include "model/task.h"
#include "model/task_timer.h"
#include "support/log_capture.h"

using namespace tavrin;
using namespace std::chrono_literals;
using tavrin::test::LogCapture;

namespace {

// The interval is in minutes. Nothing is checked here, so a test may pass unreadable ends to show
// that a timer mode never looks at them.
TimerParamPtr window(const std::string& start, const std::string& end, int interval = 0,
                     int pattern = RepeatedPatternRepeated)
{
    auto p = std::make_shared<TimerParam>();
    p->start_time = start;
    p->end_time = end;
    p->interval = interval;
    p->repeated_pattern = pattern;
    return p;
}

struct WindowCase {
    const char* start;
    const char* end;
    const char* now;
    bool inside;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WindowCase; otherwise failures print the raw bytes of the struct.
void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.now << (c.inside ? " inside " : " outside ") << c.start << "-" << c.end;
}

}  // namespace

class CheckTime : public ::testing::TestWithParam<WindowCase> {};

TEST_P(CheckTime, TellsWhetherNowIsInsideTheDailyWindow)
{
    const auto& c = GetParam();
    ClockTime now;
    // The count of 3 catches a mistyped time in the table, which would otherwise leave part of now
    // at its default.
    ASSERT_EQ(std::sscanf(c.now, "%d:%d:%d", &now.hour, &now.minute, &now.second), 3);
    EXPECT_EQ(window(c.start, c.end)->check_time(now), c.inside) << c.start << "-" << c.end << " at " << c.now;
}

// A start later than the end runs past midnight: 05:59:59 is inside 22:00-06:00 and 12:00:00 is
// not. Equal ends cover the whole day. The end minute itself still counts, so 22:00:59 is inside
// and 22:01:00 is outside.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTime,
    ::testing::Values(WindowCase{"22:00", "06:00", "23:30:00", true}, WindowCase{"22:00", "06:00", "05:59:59", true},
                      WindowCase{"22:00", "06:00", "12:00:00", false}, WindowCase{"08:00", "08:00", "03:17:00", true},
                      WindowCase{"07:00", "22:00", "22:00:59", true},  // seconds dropped
                      WindowCase{"07:00", "22:00", "22:01:00", false}, WindowCase{"07:00", "22:00", "07:00:00", true},
                      WindowCase{"07:00", "22:00", "06:59:59", false}),
    [](const auto& param_info) { return "case" + std::to_string(param_info.index); });

// Each pair spoils one end and keeps the other good, so both ends are shown to be checked. Hours
// need two digits ("7:00" is refused), minutes stop at 59, and a trailing space is an error.
TEST(CheckTimeErrors, WindowEndsMustBeHourColonMinute)
{
    for (auto [start, end] : {std::pair{"", "22:00"},
                              {"07:00", ""},
                              {"7 o'clock", "22:00"},
                              {"25:00", "22:00"},
                              {"7:00", "22:00"},
                              {"07:00", "22:60"},
                              {"07:00", "22:00 "}})
        EXPECT_THROW(window(start, end)->check_time(ClockTime{12, 0}), Error) << start << "-" << end;
}

TEST(ClockTime, MovesOnPastMidnightAndWritesHourAndMinute)
{
    // 23:30:15 plus 45 minutes is 24:15:15, which wraps to 00:15:15. The seconds are kept in the
    // value but left out of hour_minute().
    const ClockTime t = ClockTime{23, 30, 15}.after(std::chrono::minutes(45));
    EXPECT_EQ(std::tuple(t.hour, t.minute, t.second), std::tuple(0, 15, 15));
    EXPECT_EQ(t.hour_minute(), "00:15");
    const ClockTime now = ClockTime::now();
    EXPECT_TRUE(now.hour >= 0 && now.hour < 24 && now.minute >= 0 && now.minute < 60) << now.hour_minute();
}

namespace {

// Counts calls made on the timer's thread while the test runs on its own, hence the atomics. The
// target holds a pointer to this object, so declare Calls before the timer to have it outlive the
// timer.
struct Calls {
    std::atomic<int> count{0};
    std::atomic<bool> fail{false};
    Timer::Target target()
    {
        return [this](const RunArgs&) {
            // Counted before the throw, so that failing calls are counted too.
            ++count;
            if (fail) throw Error("采集失败");
        };
    }
};

}  // namespace

TEST(Timers, ManualModeCallsOnceAtOnce)
{
    Calls calls;
    // The empty ends would throw if checked and the interval is 100 minutes, so a prompt call
    // shows that this mode uses neither.
    TimerOnce timer(calls.target(), {}, window("", "", 100, RepeatedPatternOnce));
    auto started = std::chrono::steady_clock::now();
    timer.start();
    timer.join();
    EXPECT_EQ(calls.count, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // not the 100-minute interval
}

// A clock of the test's own: each pause moves the time of day on at once and is noted; the
// timer is stopped after a number of pauses.
struct TestClock {
    ClockTime now{12, 0};
    std::vector<std::chrono::milliseconds> pauses;
    size_t stop_after = 1;
    // Replaces both the reading of the time and the waiting. The second function returns true once
    // the timer has been told to finish, as an interrupted wait would. It refers to this object,
    // which tests declare after the timer, so the timer must be joined before the test ends.
    Timer::Clock clock(Timer& timer)
    {
        return {[this] { return now; },
                [this, &timer](std::chrono::milliseconds d) {
                    pauses.push_back(d);
                    now = now.after(d);
                    if (pauses.size() >= stop_after) timer.finished.set();
                    return timer.finished.is_set();
                }};
    }
};

TEST(Timers, TargetModeCallsOnceAfterTheIntervalWhateverTheWindow)
{
    Calls calls;
    Timer timer(calls.target(), {}, window("not", "checked", 2, RepeatedPatternTimer));
    TestClock clock;
    clock.stop_after = 2;  // the timer does not stop during its one pause
    timer.set_clock(clock.clock(timer));
    timer.start();
    timer.join();
    EXPECT_EQ(clock.pauses, std::vector<std::chrono::milliseconds>{2min});
    EXPECT_EQ(calls.count, 1);
    // The clock would set this only at a second pause, so here the timer set it itself after its
    // one call.
    EXPECT_TRUE(timer.finished.is_set());
}

// The stop may come before the one-hour wait begins or during it; in both cases the target must
// not run and join must return promptly.
TEST(Timers, TargetModeStoppedWhileWaitingNeverCalls)
{
    Calls calls;
    Timer timer(calls.target(), {}, window("", "", 60, RepeatedPatternTimer));
    timer.start();
    testing::internal::CaptureStdout();
    timer.stop();
    timer.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "stop timer\n");
    EXPECT_EQ(calls.count, 0);
}

TEST(Timers, LoopModeFailingCallIsLoggedAndTheLoopGoesOn)
{
    LogCapture logs;
    Calls calls;
    calls.fail = true;
    TimerRepeated timer(calls.target(), {}, window("00:00", "00:00", 5));
    TestClock clock;
    // Calls fall at 12:00, 12:05 and 12:10, each followed by a pause; the third pause stops the
    // timer, so three calls match three pauses.
    clock.stop_after = 3;
    timer.set_clock(clock.clock(timer));
    testing::internal::CaptureStdout();
    timer.start();
    timer.join();
    std::string printed = testing::internal::GetCapturedStdout();
    // A failure goes both to standard output and to the log.
    EXPECT_NE(printed.find("Exception: 采集失败\n"), std::string::npos);
    EXPECT_EQ(calls.count, 3);
    EXPECT_EQ(logs.count("Exception: 采集失败"), 3u);
    EXPECT_EQ(clock.pauses, std::vector<std::chrono::milliseconds>(3, 5min));  // the interval between calls
}

TEST(Timers, LoopModeOutsideTheWindowLogsOnceAndWaitsForIt)
{
    LogCapture logs;
    Calls calls;
    TimerRepeated timer(calls.target(), {}, window("07:00", "22:00", 60));
    TestClock clock;
    clock.now = ClockTime{23, 0};
    // With pauses of 60 minutes from 23:00, the eighth ends at 07:00, the ninth at 08:00 and the
    // tenth at 09:00, so two calls fit.
    clock.stop_after = 10;  // stopped during the pause that ends at 09:00
    timer.set_clock(clock.clock(timer));
    timer.start();
    timer.join();
    // The window is missed at eight checks, from 23:00 to 06:00, but logged at the first only.
    EXPECT_EQ(logs.count("当前时间[23:00]不在定时器范围：[07:00-22:00]"), 1u);
    EXPECT_EQ(calls.count, 2);  // at 07:00 and 08:00
}

TEST(Timers, LoopModeWithIntervalZeroNeverSpins)
{
    Calls calls;
    TimerRepeated timer(calls.target(), {}, window("00:00", "00:00", 0));
    TestClock clock;
    clock.stop_after = 4;
    timer.set_clock(clock.clock(timer));
    timer.start();
    timer.join();
    EXPECT_EQ(calls.count, 4);
    // An interval of 0 is raised to one second; without that the calls would follow each other
    // with no wait.
    EXPECT_EQ(clock.pauses, std::vector<std::chrono::milliseconds>(4, 1s));  // the shortest pause
}

TEST(Timers, ATimerOnTheRealClockIsStoppedAtOnce)
{
    Calls calls;
    TimerRepeated timer(calls.target(), {}, window("00:00", "00:00", 60));
    timer.start();
    timer.stop();
    timer.join();  // not an hour later
    // Zero or one, depending on whether the first call began before the stop.
    EXPECT_LE(calls.count, 1);
}

// Unlike a failing target, which the loop survives, an unreadable window ends the loop: one error
// is logged, the target is never called and join returns without a stop.
TEST(Timers, LoopModeEndsWhenTheWindowCannotBeRead)
{
    LogCapture logs;
    Calls calls;
    TimerRepeated timer(calls.target(), {}, window("", "22:00", 1));
    timer.start();
    timer.join();
    EXPECT_EQ(calls.count, 0);
    ASSERT_EQ(logs.messages(log4cplus::ERROR_LOG_LEVEL).size(), 1u);
    // A position of 0 means that the message starts with this text.
    EXPECT_EQ(logs.messages(log4cplus::ERROR_LOG_LEVEL)[0].rfind("Exception: ", 0), 0u);
}

namespace {

// Plain members are enough here because the test reads them only after join.
class RecordingFilter : public Filter {
public:
    void run(const RunArgs& args) override
    {
        ++runs;
        seen_proxy = args.proxy;
    }
    int runs = 0;
    ProxyPtr seen_proxy;
};

}  // namespace

// The proxy is set in every case, so only use_proxy decides whether the filter gets it. Pattern 99
// stands for any unknown value.
TEST(MakeTimer, ChoosesTheTimerByPatternAndPassesTheProxyOnlyWhenUsed)
{
    struct Case {
        int pattern;
        bool use_proxy;
    } cases[] = {{RepeatedPatternOnce, false}, {RepeatedPatternOnce, true}, {RepeatedPatternTimer, false}, {99, true}};
    for (const auto& c : cases) {
        Task task;
        auto filter = std::make_shared<RecordingFilter>();
        task.filter = filter;
        task.proxy = std::make_shared<Proxy>("127.0.0.1", 3128);
        task.use_proxy = c.use_proxy;
        // An interval of 0 lets the waiting timer make its call without a delay.
        task.timer_param = window("", "", 0, c.pattern);
        std::unique_ptr<Timer> timer = task.make_timer();
        if (c.pattern == RepeatedPatternTimer) {
            // typeid compares exact types, so a class derived from Timer would not pass.
            EXPECT_EQ(typeid(*timer), typeid(Timer));
        } else {
            EXPECT_EQ(typeid(*timer), typeid(TimerOnce));  // unknown patterns run once
        }
        timer->start();
        timer->join();
        EXPECT_EQ(filter->runs, 1);
        EXPECT_EQ(filter->seen_proxy, c.use_proxy ? task.proxy : nullptr);
    }
    // Checked by type only and not started, since a repeating timer would run until stopped.
    Task loop;
    loop.timer_param = window("00:00", "00:00", 5, RepeatedPatternRepeated);
    auto t = loop.make_timer();
    EXPECT_EQ(typeid(*t), typeid(TimerRepeated));
}
