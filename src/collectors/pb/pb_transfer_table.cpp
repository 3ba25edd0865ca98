/*
 * Gives one input file's converted lines a dated output that is opened with the first non-empty
 * lines and committed at the end, after which its path is noted against the input, so that a
 * second write to it in the same call draws a warning.
 */
#include "collectors/pb/pb_transfer_table.h"

#include <filesystem>

#include "platform/local_time.h"
#include "util/fs.h"
#include "util/log.h"

namespace tavrin {

std::string pb_today() { return platform::local_time_text("%Y%m%d"); }

void PBOutputsOfCall::written(const std::string& output, const std::string& input)
{
    // emplace() leaves an existing entry alone, so it->second still names the earlier input for
    // the warning.
    auto [it, first] = by_output_.emplace(output, input);
    if (first) return;
    TLOG_WARN(format("输出文件[{}]已由[{}]写过，现由[{}]的记录替换", output, it->second, input));
    it->second = input;
}

PBRowOutput::PBRowOutput(const ConfIni& conf, std::string section, const ConditionPB& row)
    : conf_(conf), section_(std::move(section)), row_(row),
      path_(dated_output_path(row.output_path, row.output_file, pb_today()))
{}

std::unique_ptr<PBLineMaker> PBRowOutput::line_maker() const
{
    // Wrapped so that convert_text_file() can tell this from an unreadable input and rethrow it.
    if (!conf_.has_section(section_))
        throw PBMapFailure{std::make_exception_ptr(Error(missing_section_text(section_)))};
    return std::make_unique<PBLineMaker>(conf_.keys(section_));
}

void PBRowOutput::append(const std::string& lines)
{
    if (lines.empty()) return;
    if (!out_) {
        out_ = std::make_unique<PBOutput>(path_);
        out_->buffer() += line_maker()->header_line();
    }
    out_->append(lines);
}

void PBRowOutput::finish(const std::string& input, PBOutputsOfCall& outputs)
{
    if (!out_) {
        TLOG_INFO(format("文件中未解析出流水:{}", path_text(fs_path(row_.output_file).stem())));
        return;
    }
    out_->commit();
    outputs.written(path_, input);
    TLOG_INFO(format("输出文件：{}", path_));
    out_->report_written();
}

}  // namespace tavrin
