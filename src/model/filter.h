#pragma once
// The collector base: every kind's filter derives from Filter and overrides run.
#include <memory>
#include <string>
#include <vector>

#include "model/condition.h"
#include "model/proxy.h"
#include "model/serialize.h"

namespace tavrin {

// What the timer passes to a filter call: no positional arguments and the keyword `proxy`.
struct RunArgs {
    ProxyPtr proxy;
};

class Filter : public Record {
    TAVRIN_RECORD(Filter)
public:
    std::string name;
    RecordPtr client;
    std::vector<ConditionPtr> filter_conditions;
    std::string import_condition_file;

    // Runs the collector, then the clean-up. A failure of run leaves at once.
    void execute(const RunArgs& args);
    // The collector's work; the base does nothing.
    virtual void run(const RunArgs& args);
    // The clean-up with its failures caught and logged at debug level.
    void exit();
    // Archives outdated files of the output folders; reads config/SYS.INI afresh.
    void clean_up();
    virtual bool self_check();

    std::string to_string() const override { return name; }
};

using FilterPtr = std::shared_ptr<Filter>;

// Moves files of `path` last accessed more than `out_date_day` days ago into the archive
// folder (relative to `path`, or absolute; "outdated" when empty).
void file_out_of_date(const std::string& path, long long out_date_day, const std::string& out_date_dir);

}  // namespace tavrin
