#include "collectors/pb/pb_transfer_jz.h"

#include <deque>
#include <memory>
#include <string_view>

#include "collectors/pb/pb_transfer_xt.h"
#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

const FieldTable& PBTransferJZ::field_table() { return PBTransfer::field_table(); }

bool PBTransferJZ::transfer(const std::string& path, const ConditionPB& row, PBOutputsOfCall& outputs)
{
    const std::string today = pb_today();
    const std::string filter_text = row.field_filter_text() + ";业务日期:" + today;
    TLOG_DEBUG(format("金证文件过滤条件：{}", filter_text));
    const FieldFilter filter = ConditionPB::format_field_filter(filter_text).value_or(FieldFilter{});
    std::string file = row.output_file;
    if (fs_path(file).extension().empty()) file += ".csv";
    const std::string output = dated_output_path(row.output_path, file, today);
    // The output goes under the titles of the sheet's last header row; each header row starts a
    // block of records under its own titles. The lines are written as the sheet is read, under
    // the first header's titles; once a later header has other titles, the reading only counts
    // the records, and the sheet is read once more under the last header's titles. So no
    // record is held, however long the sheet.
    struct Reading {
        bool any_row = false;
        size_t records = 0;
        std::vector<std::string> first_titles, last_titles;
        bool other_titles = false;  // a later header's titles differ from the first's
        std::unique_ptr<PBOutput> out;
    };
    auto read = [&](const std::vector<std::string>* header) {
        Reading reading;
        std::deque<std::vector<std::string>> blocks;  // the line maker knows a block's titles by address
        std::unique_ptr<CompiledFieldFilter> compiled;
        std::unique_ptr<PBLineMaker> lines;
        std::vector<std::string> row_texts;
        PBFieldViews row_values;
        static constexpr std::string_view date_title = "业务日期";
        for_each_pb_workbook_row(path, [&](long, std::vector<CellValue>& cells) {
            reading.any_row = true;
            bool is_header = false;
            for (const auto& c : cells)
                if (const auto* s = std::get_if<std::string>(&c); s && *s == date_title) is_header = true;
            if (is_header) {
                auto& titles = blocks.emplace_back();
                for (const auto& c : cells) titles.push_back(*pb_cell_text(c));
                if (blocks.size() == 1) reading.first_titles = titles;
                else if (titles != reading.first_titles) reading.other_titles = true;
                reading.last_titles = titles;
                compiled = std::make_unique<CompiledFieldFilter>(filter, titles);
                return;
            }
            if (blocks.empty()) return;  // above the first header
            const size_t n = blocks.back().size();
            row_texts.resize(n);
            for (size_t i = 0; i < n; ++i) {
                std::string& t = row_texts[i];
                if (i >= cells.size()) t.clear();
                else if (auto* s = std::get_if<std::string>(&cells[i])) t.swap(*s);
                else t = *pb_cell_text(cells[i]);
            }
            row_values.assign(row_texts.begin(), row_texts.end());
            if (!compiled->match(row_values)) return;
            ++reading.records;
            if (!header && reading.other_titles) return;  // to be read again
            if (!reading.out) {
                lines = std::make_unique<PBLineMaker>(header ? *header : blocks.front());
                reading.out = std::make_unique<PBOutput>(output);
                reading.out->buffer() += lines->header_line();
            }
            lines->line(reading.out->buffer(), blocks.back(), row_values);
            reading.out->line_done();
        });
        return reading;
    };
    Reading reading;
    try {
        reading = read(nullptr);
        if (reading.records > 0 && reading.other_titles) {
            const std::vector<std::string> last = reading.last_titles;
            reading.out.reset();  // its partial file goes before the second reading writes its own
            reading = read(&last);
        }
    } catch (const WriteError&) {
        throw;  // the output could not be written: not a matter of the input's format
    } catch (const std::exception& e) {
        TLOG_ERROR("不支持的格式！");
        TLOG_DEBUG(make_exception_str(e));
        return false;
    }
    if (!reading.any_row) return false;
    if (reading.records == 0) {
        TLOG_ERROR(format("格式未识别[{}]！", path));
        return false;
    }
    reading.out->commit();
    outputs.written(output, path);
    TLOG_INFO(format("输出文件：{}", output));
    reading.out->report_written();
    return true;
}

void PBTransferJZ::run(const std::vector<ConditionPBPtr>& conditions)
{
    read_conf();  // for the backup folder; without it there are no backups
    PBOutputsOfCall outputs;
    for (const auto& row : conditions) {
        if (!row) continue;
        std::vector<std::string> keys;
        for (auto& k : split_text(row->input_file, ';'))
            if (!k.empty()) keys.push_back(k);
        if (keys.empty()) continue;  // no key: no file matches
        for (const auto& [folder, name] : pb_row_files(row->input_path, keys)) {
            const std::string path = path_text(fs_path(folder) / fs_path(name));
            TLOG_INFO(format("开始处理文件：{}", path));
            try {
                bool ok = false;
                try {
                    ok = transfer(path, *row, outputs);
                } catch (const WriteError&) {
                    throw;
                } catch (const std::exception& e) {
                    TLOG_ERROR(format("处理文件失败[{}]", path));
                    TLOG_DEBUG(make_exception_str(e));
                }
                if (ok) {
                    TLOG_INFO(format("处理文件成功：{}", name));
                    backup_file(folder, name);
                } else {
                    TLOG_INFO("处理文件失败：" + name);
                }
            } catch (const std::exception& e) {
                TLOG_ERROR(format("处理PB文件错误：{}", name));
                TLOG_DEBUG(make_exception_str(e));
            }
        }
    }
}

}  // namespace tavrin
