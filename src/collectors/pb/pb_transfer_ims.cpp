/*
 * Turns "|"-separated deal exports into output laid out by "IMS.FieldMap". run loads the
 * configuration, then goes through the rows and the file names in each, calling transfer with one
 * outputs object shared by the whole call. In transfer, convert_pb_text drives two callbacks:
 * convert filters a record, translates its values and makes its line, and the other appends lines
 * to out. An exception from one file is logged, and the next name follows.
 */
#include "collectors/pb/pb_transfer_ims.h"

#include <filesystem>
#include <unordered_map>

#include "util/codec.h"
#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

const FieldTable& PBTransferIMS::field_table() { return PBTransfer::field_table(); }

void PBTransferIMS::transfer(const std::string& path, const ConditionPB& row, PBOutputsOfCall& outputs)
{
    std::error_code ec;
    // With the error_code overload, a check that fails counts as a missing file instead of
    // throwing its own exception; a folder of that name is refused too.
    if (!std::filesystem::is_regular_file(fs_path(path), ec)) throw Error(format("文件不存在：{}", path));
    convert_text_file([&] {
        PBRowOutput out(*conf, "IMS.FieldMap", row);
        PBTextReader reader(path, PBTextReader::Bars, "GB18030");
        reader.keep_raw_text();
        const auto& names = reader.names();
        CompiledFieldFilter filter(reader.value_filter(row.field_filter), names);
        const size_t state = field_index(names, "成交状态");
        // the columns that have a translation section, each with its section
        std::vector<std::pair<size_t, std::string>> translated;
        for (size_t i = 0; i < names.size(); ++i)
            if (conf->has_section("IMS." + names[i])) translated.emplace_back(i, "IMS." + names[i]);
        // per translated column, what each value became (both in the file's encoding): the first
        // few values in a list looked through in turn (a column with a translation section
        // mostly holds a handful of codes), the others in a map
        constexpr size_t few = 8;
        struct Seen {
            std::vector<std::pair<std::string, std::string>> first;
            std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> more;
        };
        // what each thread keeps for itself
        struct alignas(64) Slot {
            std::vector<Seen> seen;  // per translated column
            std::unique_ptr<PBLineMaker> lines;
        };
        // Indexed by the slot that convert is given, 0 or 1. Each slot has its own caches and line
        // maker, so they need no lock, and the alignment keeps the two off a shared cache line.
        Slot slots[2];
        const bool raw = reader.raw();
        auto translate = [&](Seen& s, const std::string& section, std::string_view value) -> std::string_view {
            for (const auto& [from, to] : s.first)
                if (from.size() == value.size() && from == value) return to;
            if (auto it = s.more.find(value); it != s.more.end()) return it->second;
            const std::string text = raw ? decode_text(value, "GB18030", true) : std::string(value);
            const auto to = conf->get(section, to_lower(text));
            // A value without an entry stands for itself and is remembered too, so conf is not
            // asked again while it stays cached.
            std::string result = !to ? std::string(value) : raw ? encode_text(*to, "GB18030", false) : *to;
            if (s.first.size() < few) {
                // Growing the list can move strings that earlier results point into. Each column
                // has its own Seen and one call per record, so those results belong to lines
                // already made.
                s.first.emplace_back(std::string(value), std::move(result));
                return s.first.back().second;
            }
            // bounded: values that never repeat stay few (no value of the record in hand points
            // into this column's map yet)
            if (s.more.size() >= 10000) s.more.clear();
            return s.more.emplace(std::string(value), std::move(result)).first->second;
        };
        auto convert = [&](PBFieldViews& values, int slot, std::string& lines) {
            // The status test and the filter work on the file's own codes, so both must come
            // before the translation below.
            if (state >= values.size() || !values[state] || values[state]->empty() || *values[state] == "CANCELED")
                return;
            if (!filter.match(values)) return;
            Slot& my = slots[slot];
            // Made at the slot's first kept record; seen needs its full size before the loop below
            // indexes it.
            if (!my.lines) {
                my.lines = out.line_maker();
                my.seen.resize(translated.size());
            }
            for (size_t t = 0; t < translated.size(); ++t) {
                const size_t i = translated[t].first;
                if (i < values.size() && values[i]) values[i] = translate(my.seen[t], translated[t].second, *values[i]);
            }
            my.lines->line(lines, names, values, raw);
        };
        convert_pb_text(reader, convert, [&](std::string& lines) { out.append(lines); });
        out.finish(path, outputs);
    });
}

void PBTransferIMS::run(const std::vector<ConditionPBPtr>& conditions)
{
    // transfer dereferences conf, so nothing is converted without it.
    if (!read_conf()) return;
    PBOutputsOfCall outputs;
    for (const auto& row : conditions) {
        if (!row) continue;
        try {
            if (!row->input_path.empty()) check_input_folder(row->input_path);
        } catch (const InputFolderError& e) {
            TLOG_ERROR(e.what());
            continue;
        }
        for (const auto& name : split_text(row->input_file, ';')) {
            if (name.empty()) continue;
            TLOG_INFO(format("开始处理文件：{}", name));
            try {
                transfer(path_text(app_path(row->input_path) / fs_path(name)), *row, outputs);
                // Comes after the conversion, so a file whose transfer throws gets no backup.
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
