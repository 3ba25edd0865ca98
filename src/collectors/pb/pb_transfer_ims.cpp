#include "collectors/pb/pb_transfer_ims.h"

#include <filesystem>

#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

const FieldTable& PBTransferIMS::field_table() { return PBTransfer::field_table(); }

void PBTransferIMS::transfer(const std::string& path, const ConditionPB& row, PBOutputsOfCall& outputs)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fs_path(path), ec)) throw Error(format("文件不存在：{}", path));
    PBTable table;
    try {
        table = read_pb_bar_text(path);
    } catch (const std::exception& e) {
        report_unsupported(e);
        return;
    }
    CompiledFieldFilter filter(row.field_filter, table.names);
    const size_t state = field_index(table.names, "成交状态");
    // the translation section of each column, when the configuration has one
    std::vector<std::optional<std::string>> sections(table.names.size());
    for (size_t i = 0; i < table.names.size(); ++i)
        if (conf->has_section("IMS." + table.names[i])) sections[i] = "IMS." + table.names[i];
    std::vector<const std::vector<std::optional<std::string>>*> kept;
    for (auto& values : table.records) {
        if (state >= values.size() || !values[state] || values[state]->empty() || *values[state] == "CANCELED") continue;
        if (!filter.match(values)) continue;
        for (size_t i = 0; i < values.size(); ++i) {
            if (!sections[i] || !values[i]) continue;
            if (auto translated = conf->get(*sections[i], to_lower(*values[i]))) values[i] = *translated;
        }
        kept.push_back(&values);
    }
    if (kept.empty()) {
        TLOG_INFO(format("文件中未解析出流水:{}", path_text(fs_path(row.output_file).stem())));
        return;
    }
    const std::string section = "IMS.FieldMap";
    if (!conf->has_section(section)) throw Error(missing_section_text(section));
    const std::string output = dated_output_path(row.output_path, row.output_file, pb_today());
    write_pb_table(output, conf->keys(section), table.names, kept);
    outputs.written(output, path);
    TLOG_INFO(format("输出文件：{}", output));
}

void PBTransferIMS::run(const std::vector<ConditionPBPtr>& conditions)
{
    if (!read_conf()) return;
    PBOutputsOfCall outputs;
    for (const auto& row : conditions) {
        if (!row) continue;
        for (const auto& name : split_text(row->input_file, ';')) {
            if (name.empty()) continue;
            TLOG_INFO(format("开始处理文件：{}", name));
            try {
                transfer(path_text(app_path(row->input_path) / fs_path(name)), *row, outputs);
                backup_file(path_text(app_path(row->input_path)), name);
                TLOG_INFO(format("处理文件成功：{}", name));
            } catch (const std::exception& e) {
                TLOG_ERROR(format("处理PB文件错误：{}", name));
                TLOG_DEBUG(make_exception_str(e));
            }
        }
    }
}

}  // namespace tavrin
