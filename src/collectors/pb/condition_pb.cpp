#include "collectors/pb/condition_pb.h"

#include "util/text.h"

namespace tavrin {

const std::optional<std::string>* PBRecord::field(const std::string& name) const
{
    if (!names) return nullptr;
    for (size_t i = 0; i < names->size() && i < values.size(); ++i)
        if ((*names)[i] == name) return &values[i];
    return nullptr;
}

static const std::string filter_format_message = "格式: Key:Value; 当前值: ";

const FieldTable& ConditionPB::field_table()
{
    static const FieldTable t =
        Fields<ConditionPB>()
            .integer("file_type", &ConditionPB::file_type)
            .custom(
                "field_filter", [](const ConditionPB& r) { return Value(r.field_filter_text()); },
                [](ConditionPB& r, const Value& v) {
                    std::string text = field_conv::to_string_value(v, "field_filter");
                    if (text.empty()) throw ValidationError(required_text_message);
                    auto parsed = format_field_filter(text);
                    if (!parsed)
                        throw ValidationError(filter_format_message + text +
                                              "\nKey和Value以冒号:分隔，多个键值对以分号;分隔。");
                    r.field_filter = std::move(*parsed);
                })
            .text("input_file", &ConditionPB::input_file, check_not_empty)
            .text("input_path", &ConditionPB::input_path,
                  [](const std::string& v) {
                      if (v.empty()) throw ValidationError("不能为空");
                  })
            .text("output_file", &ConditionPB::output_file, check_not_empty)
            .text("output_path", &ConditionPB::output_path, check_not_empty);
    return t;
}

std::string ConditionPB::field_filter_text() const
{
    std::vector<std::string> pairs;
    for (const auto& [key, values] : field_filter)
        for (const auto& v : values) pairs.push_back(key + ":" + v);
    return join(pairs, ";");
}

std::optional<FieldFilter> ConditionPB::format_field_filter(const std::string& text)
{
    size_t b = text.find_first_not_of(';');
    if (b == std::string::npos) return std::nullopt;
    size_t e = text.find_last_not_of(';');
    std::string body = text.substr(b, e - b + 1);
    FieldFilter out;
    size_t pos = 0;
    while (pos <= body.size()) {
        size_t semi = body.find(';', pos);
        if (semi == std::string::npos) semi = body.size();
        std::string piece = body.substr(pos, semi - pos);
        pos = semi + 1;
        if (piece.empty()) continue;
        size_t colon = piece.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == piece.size()) return std::nullopt;
        std::string key = piece.substr(0, colon), value = piece.substr(colon + 1);
        bool found = false;
        for (auto& [k, values] : out)
            if (k == key) {
                values.push_back(value);
                found = true;
            }
        if (!found) out.emplace_back(key, std::vector<std::string>{value});
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool ConditionPB::match(const PBRecord& record) const
{
    if (field_filter.empty()) return false;
    for (const auto& [key, accepted] : field_filter) {
        const auto* v = record.field(key);
        if (!v || !*v) return false;
        bool ok = false;
        for (const auto& a : accepted) ok = ok || a == **v;
        if (!ok) return false;
    }
    return true;
}

bool ConditionPB::match(const List& targets) const
{
    if (targets.empty() || !targets.front().is<Map>()) return false;
    const Map& m = targets.front().as<Map>();
    std::vector<std::string> names;
    PBRecord r;
    for (const auto& [k, v] : m) {
        names.push_back(k);
        r.values.emplace_back(v);
    }
    r.names = &names;
    return match(r);
}

bool ConditionPB::equals(const Condition& other) const
{
    auto* o = dynamic_cast<const ConditionPB*>(&other);
    return o && file_type == o->file_type && field_filter_text() == o->field_filter_text() &&
           input_file == o->input_file && input_path == o->input_path && output_file == o->output_file &&
           output_path == o->output_path;
}

CompiledFieldFilter::CompiledFieldFilter(const FieldFilter& filter, const std::vector<std::string>& names)
{
    empty_ = filter.empty();
    for (const auto& [key, accepted] : filter) {
        size_t idx = names.size();
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == key) {
                idx = i;
                break;
            }
        if (idx == names.size()) impossible_ = true;
        checks_.emplace_back(idx, accepted);
    }
}

std::vector<size_t> CompiledFieldFilter::used_fields() const
{
    std::vector<size_t> out;
    for (const auto& [idx, accepted] : checks_) out.push_back(idx);
    return out;
}

}  // namespace tavrin
