#include "collectors/pb/pb_text_convert.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/fs.h"
#include "util/log.h"

namespace tavrin {

namespace {

// The helper thread of convert_pb_text: converts the pieces it is handed, one at a time, with a
// reader and values of its own, made on its thread, so that what it writes lies apart from what
// the calling thread writes (the conversion's own state is the slot's).
class alignas(64) PBPieceHelper {
public:
    struct Result {
        bool ok = false;
        uint64_t start = 0, stop = 0;  // where its first record starts and where the next one does
        size_t lines = 0;
        std::string out;
        double seconds = 0;  // the time it took
    };
    PBPieceHelper(const PBTextReader& reader, const PBRecordConvert& record)
        : thread_([this, &reader, &record] { run(reader, record); })
    {}
    ~PBPieceHelper()
    {
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] { return !busy_; });
            quit_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }
    // Converts the records that start in [from, bound), from the first line start at `from` on.
    void start(uint64_t from, uint64_t bound)
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return !busy_; });
        from_ = from;
        bound_ = bound;
        busy_ = true;
        changed_.notify_all();
    }
    // The piece, once converted.
    Result& result()
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return !busy_; });
        return result_;
    }

private:
    void run(const PBTextReader& reader, const PBRecordConvert& record)
    {
        std::unique_ptr<PBTextReader> part;
        try {
            part = reader.another();
        } catch (...) {
            // every piece fails: the calling thread converts them
        }
        PBFieldViews values;
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [&] { return busy_ || quit_; });
            if (quit_) return;
            hold.unlock();
            result_.ok = false;
            result_.out.clear();
            const auto began = std::chrono::steady_clock::now();
            try {
                if (part) {
                    // begun inside a record (a guess in comma-separated text), a reading could
                    // run on to the end of the file: it stops a little past the bound
                    part->set_bound(bound_, bound_ + (uint64_t(1) << 20));
                    part->seek_line_start(from_);
                    result_.start = part->offset();
                    while (part->next(values)) record(values, 1, result_.out);
                    result_.stop = part->offset();
                    result_.lines = part->line();
                    result_.ok = true;
                    result_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                }
            } catch (...) {
                // converted again in turn, where the failure is reported
            }
            hold.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }
    std::mutex lock_;
    std::condition_variable changed_;
    bool busy_ = false, quit_ = false;
    uint64_t from_ = 0, bound_ = 0;
    Result result_;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

void convert_pb_text(PBTextReader& reader, const PBRecordConvert& record,
                     const std::function<void(std::string&)>& deliver, uint64_t piece)
{
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(fs_path(reader.path()), ec);
    std::unique_ptr<PBPieceHelper> helper;
    if (!ec && std::thread::hardware_concurrency() > 1 && size > reader.offset() + piece) {
        try {
            helper = std::make_unique<PBPieceHelper>(reader, record);
        } catch (const std::system_error&) {
            // no thread to be had: one thread converts it all
        }
    }
    // the calling thread's values and lines, in cache lines of their own; its lines go on in
    // small steps, while they are in the cache
    struct alignas(64) Mine {
        PBFieldViews values;
        std::string lines;
    } mine;
    auto convert = [&](uint64_t bound) {
        reader.set_bound(bound);
        while (reader.next(mine.values)) {
            record(mine.values, 0, mine.lines);
            if (mine.lines.size() >= csv_write_block) {
                deliver(mine.lines);
                mine.lines.clear();
            }
        }
        deliver(mine.lines);
        mine.lines.clear();
        return reader.offset() >= bound;  // false: the file ended before the bound
    };
    struct Unbound {  // the reader as it was handed, whichever way this ends
        PBTextReader& reader;
        ~Unbound() { reader.set_bound(UINT64_MAX); }
    } unbound{reader};
    // the helper's lines, delivered while it converts its next piece
    std::string theirs_lines;
    bool started = false;  // the helper has the piece after the calling thread's
    // the sizes of the two threads' pieces, in the ratio of their speeds, for one thread may be
    // slower than the other (it also writes, or shares its processor)
    uint64_t mine_size = piece, theirs_size = piece;
    auto since = std::chrono::steady_clock::now();  // the calling thread's work on the pair began
    for (;;) {
        const uint64_t from = reader.offset(), mid = from + mine_size, end = mid + theirs_size;
        const bool helped = helper && mid < size;
        if (helped && !started) helper->start(mid, end);
        started = false;
        if (!convert(mid)) return;
        if (!helped) continue;
        const double busy = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
        PBPieceHelper::Result& theirs = helper->result();
        since = std::chrono::steady_clock::now();
        if (!theirs.ok || theirs.start != reader.offset()) {
            if (!convert(end)) return;
            since = std::chrono::steady_clock::now();  // the sizes stay as they were
            continue;
        }
        {
            const double mine_speed = static_cast<double>(mid - from) / std::max(busy, 1e-6);
            const double theirs_speed =
                static_cast<double>(theirs.stop - theirs.start) / std::max(theirs.seconds, 1e-6);
            const double share = std::clamp(mine_speed / (mine_speed + theirs_speed), 0.2, 0.8);
            mine_size = std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(2 * piece) * share));
            theirs_size = std::max<uint64_t>(1, 2 * piece - mine_size);
        }
        theirs_lines.swap(theirs.out);
        const bool last = theirs.stop < end;
        if (!last) {
            reader.seek(theirs.stop, reader.line() + theirs.lines);
            const uint64_t next = theirs.stop + mine_size;
            if (next < size) {
                helper->start(next, next + theirs_size);
                started = true;
            }
        }
        deliver(theirs_lines);
        if (last) return;
    }
}

}  // namespace tavrin
