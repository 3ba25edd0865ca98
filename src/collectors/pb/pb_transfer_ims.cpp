#include "collectors/pb/pb_transfer_ims.h"

#include <filesystem>
#include <unordered_map>

#include "util/codec.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

const FieldTable& PBTransferIMS::field_table() { return PBTransfer::field_table(); }

void PBTransferIMS::transfer(const std::string& path, const ConditionPB& row, PBOutputsOfCall& outputs)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fs_path(path), ec)) throw Error(format("文件不存在：{}", path));
    convert_text_file([&] {
        PBRowOutput out(*conf, "IMS.FieldMap", row);
        PBTextReader reader(path, PBTextReader::Bars, "GB18030");
        reader.keep_raw_text();
        const auto& names = reader.names();
        CompiledFieldFilter filter(reader.value_filter(row.field_filter), names);
        const size_t state = field_index(names, "成交状态");
        // the translation section of each column, when the configuration has one
        std::vector<std::optional<std::string>> sections(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            if (conf->has_section("IMS." + names[i])) sections[i] = "IMS." + names[i];
        // per translated column, what each value became (both in the file's encoding)
        std::vector<std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>> seen(names.size());
        auto translate = [&](size_t i, std::string_view value) -> std::string_view {
            auto it = seen[i].find(value);
            if (it == seen[i].end()) {
                const std::string text = reader.raw() ? decode_text(value, "GB18030", true) : std::string(value);
                const auto translated = conf->get(*sections[i], to_lower(text));
                std::string result = !translated     ? std::string(value)
                                     : reader.raw() ? encode_text(*translated, "GB18030", false)
                                                    : *translated;
                it = seen[i].emplace(std::string(value), std::move(result)).first;
            }
            return it->second;
        };
        PBFieldViews values;
        while (reader.next(values)) {
            if (state >= values.size() || !values[state] || values[state]->empty() || *values[state] == "CANCELED") continue;
            if (!filter.match(values)) continue;
            for (auto& s : seen)
                if (s.size() > 10000) s.clear();  // bounded: values that never repeat stay few
            for (size_t i = 0; i < values.size(); ++i)
                if (sections[i] && values[i]) values[i] = translate(i, *values[i]);
            out.add(names, values, reader.raw());
        }
        out.finish(path, outputs);
    });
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
