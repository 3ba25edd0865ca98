#include "collectors/pb/pb_transfer_jz.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>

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
    // each header row starts a block of records under its titles
    std::deque<std::vector<std::string>> blocks;
    std::unique_ptr<CompiledFieldFilter> compiled;
    // the matching records, kept in pieces of at least 1 MiB that never move once written, so
    // that holding many records costs no copying as they grow: each record is its values, each
    // value its length then its bytes
    struct Stored {
        const std::vector<std::string>* titles;
        const char* at;
    };
    std::deque<Stored> records;
    std::deque<std::string> pieces;
    auto room = [&](size_t bytes) -> std::string& {
        if (pieces.empty() || pieces.back().capacity() - pieces.back().size() < bytes)
            pieces.emplace_back().reserve(std::max(bytes, size_t(1) << 20));
        return pieces.back();
    };
    std::vector<std::string> row_texts;
    PBFieldViews row_values;
    bool any_row = false;
    auto take_row = [&](long, std::vector<CellValue>& cells) {
        any_row = true;
        bool header = false;
        for (const auto& c : cells)
            if (const auto* s = std::get_if<std::string>(&c); s && *s == "业务日期") header = true;
        if (header) {
            auto& titles = blocks.emplace_back();
            for (const auto& c : cells) titles.push_back(*pb_cell_text(c));
            compiled = std::make_unique<CompiledFieldFilter>(filter, titles);
            return;
        }
        if (blocks.empty()) return;  // above the first header
        const size_t n = blocks.back().size();
        row_texts.resize(n);
        size_t bytes = 0;
        for (size_t i = 0; i < n; ++i) {
            std::string& t = row_texts[i];
            if (i >= cells.size()) t.clear();
            else if (auto* s = std::get_if<std::string>(&cells[i])) t.swap(*s);
            else t = *pb_cell_text(cells[i]);
            bytes += sizeof(uint32_t) + t.size();
        }
        row_values.assign(row_texts.begin(), row_texts.end());
        if (!compiled->match(row_values)) return;
        std::string& piece = room(bytes);  // appended within its room: the piece does not move
        records.push_back({&blocks.back(), piece.data() + piece.size()});
        for (const auto& t : row_texts) {
            const auto size = static_cast<uint32_t>(t.size());  // a cell holds far less than 4 GiB
            piece.append(reinterpret_cast<const char*>(&size), sizeof size);
            piece += t;
        }
    };
    try {
        // the sheet is read as it comes: only the matching records are kept
        for_each_pb_workbook_row(path, take_row);
    } catch (const std::exception& e) {
        TLOG_ERROR("不支持的格式！");
        TLOG_DEBUG(make_exception_str(e));
        return false;
    }
    if (!any_row) return false;
    if (blocks.empty() || records.empty()) {
        TLOG_ERROR(format("格式未识别[{}]！", path));
        return false;
    }
    std::string file = row.output_file;
    if (fs_path(file).extension().empty()) file += ".csv";
    const std::string output = dated_output_path(row.output_path, file, today);
    PBLineMaker lines(blocks.back());
    PBOutput out(output);
    out.buffer() += lines.header_line();
    PBFieldViews values;
    for (const auto& r : records) {
        values.clear();
        const char* at = r.at;
        for (size_t i = 0; i < r.titles->size(); ++i) {
            uint32_t size = 0;
            std::memcpy(&size, at, sizeof size);
            values.emplace_back(std::string_view(at + sizeof size, size));
            at += sizeof size + size;
        }
        lines.line(out.buffer(), *r.titles, values);
        out.line_done();
    }
    out.commit();
    outputs.written(output, path);
    TLOG_INFO(format("输出文件：{}", output));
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
        for (const auto& [folder, name] : get_file_from_path(row->input_path, keys, {}, false)) {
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
