/*
 * Converts comma-separated GB18030 exports into output laid out by "PTRADE.FieldMap". For each
 * row, run asks pb_row_files for the matching files, skips those without today's date in the name
 * and hands the rest to transfer. There, convert_pb_text drives a callback that filters records
 * and makes their lines, and the output is finished once they are appended. An exception from one
 * file is logged, and the next file follows.
 */
#include "collectors/pb/pb_transfer_ptrade.h"

#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

const FieldTable& PBTransferPTrade::field_table() { return PBTransfer::field_table(); }

void PBTransferPTrade::transfer(const std::string& path, const ConditionPB& row, PBOutputsOfCall& outputs)
{
    convert_text_file([&] {
        PBRowOutput out(*conf, "PTRADE.FieldMap", row);
        PBTextReader reader(path, PBTextReader::Csv, "GB18030");
        reader.keep_raw_text();
        CompiledFieldFilter filter(reader.value_filter(row.field_filter), reader.names());
        std::unique_ptr<PBLineMaker> makers[2];  // one per thread
        auto convert = [&](PBFieldViews& values, int slot, std::string& lines) {
            if (!filter.match(values)) return;
            // Made at the slot's first matching record, so a slot that keeps nothing makes none.
            if (!makers[slot]) makers[slot] = out.line_maker();
            makers[slot]->line(lines, reader.names(), values, reader.raw());
        };
        convert_pb_text(reader, convert, [&](std::string& lines) { out.append(lines); });
        out.finish(path, outputs);
    });
}

void PBTransferPTrade::run(const std::vector<ConditionPBPtr>& conditions)
{
    if (!read_conf()) return;
    const std::string today = pb_today();
    PBOutputsOfCall outputs;
    for (const auto& row : conditions) {
        if (!row) continue;
        // The file type's text is a key even when input_file is empty, so the list always has one.
        std::vector<std::string> keys = {pb_file_type_text(row->file_type)};
        for (auto& k : split_text(row->input_file, ';'))
            if (!k.empty()) keys.push_back(k);
        for (const auto& [folder, name] : pb_row_files(row->input_path, keys)) {
            // The date may stand anywhere in the name; it is taken once per call, so a run past
            // midnight keeps to one day.
            if (name.find(today) == std::string::npos) {
                TLOG_DEBUG(format("非当天 [{}] 的文件：{}", today, name));
                continue;
            }
            TLOG_INFO(format("开始处理文件：{}", name));
            try {
                transfer(path_text(fs_path(folder) / fs_path(name)), *row, outputs);
                backup_file(folder, name);
                TLOG_INFO(format("处理文件成功：{}", name));
            } catch (const std::exception& e) {
                TLOG_ERROR(format("处理PB文件错误：{}", name));
                TLOG_DEBUG(make_exception_str(e));
            }
        }
    }
}

}  // namespace tavrin
