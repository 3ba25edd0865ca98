#include "collectors/pb/pb_transfer_table.h"

#include <QDate>

#include <algorithm>

#include "util/codec.h"
#include "util/csv_reader.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

PBTextReader::PBTextReader(const std::string& path, Form form, const std::string& charset)
    : in_(fs_path(path), std::ios::binary), form_(form), charset_(charset), path_(path)
{
    if (!in_) throw Error(format("无法打开文件：{}", path));
    char bom[3] = {};
    in_.read(bom, 3);
    const bool has_bom = in_.gcount() == 3 && std::string(bom, 3) == "\xEF\xBB\xBF";
    if (!has_bom) {
        in_.clear();
        in_.seekg(0);
    }
    if (charset_.empty()) charset_ = has_bom ? "UTF-8" : "GB18030";
    std::string bytes;
    while (raw_record(bytes))
        if (!bytes.empty()) {
            names_ = fields(bytes);
            return;
        }
    throw Error(format("文件没有标题行：{}", path));
}

namespace {

// Whether a quoted field is still open after `bytes`, read as comma-separated text: a quote
// opens a field only at its start, and inside one "" is a quote and a lone " closes it (the
// rule of the CSV parser).
bool quote_open_after(std::string_view bytes, bool quoted)
{
    bool field_start = !quoted;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            if (c != '"') continue;
            if (i + 1 < bytes.size() && bytes[i + 1] == '"') ++i;
            else quoted = false;
            continue;
        }
        if (c == '"' && field_start) quoted = true;
        field_start = c == ',';
    }
    return quoted;
}

}  // namespace

bool PBTextReader::raw_record(std::string& bytes)
{
    // a line, and for comma-separated text the lines after it while a quoted field is open
    // (the bytes of a line break, a comma and a quote never occur inside a GB18030 character)
    if (!std::getline(in_, bytes)) return false;
    ++line_;
    if (form_ == Csv) {
        bool open = quote_open_after(bytes, false);
        std::string more;
        while (open && std::getline(in_, more)) {
            ++line_;
            bytes += '\n';
            open = quote_open_after(more, true);
            bytes += more;
        }
    }
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    return true;
}

std::vector<std::string> PBTextReader::fields(const std::string& bytes)
{
    std::string text;
    try {
        text = decode_text(bytes, charset_, true);
    } catch (const std::exception& e) {
        throw Error(format("第{}行无法按{}解码：{}：{}", line_, charset_, path_, e.what()));
    }
    if (form_ == Bars) return split_text(text, '|');
    auto rows = parse_csv(text);
    if (rows.size() > 1) throw Error(format("第{}行不是一条完整的记录：{}", line_, path_));
    return rows.empty() ? std::vector<std::string>{} : std::move(rows.front());
}

bool PBTextReader::next(std::vector<std::optional<std::string>>& values)
{
    std::string bytes;
    while (raw_record(bytes)) {
        if (bytes.empty()) continue;  // an empty line
        std::vector<std::string> f = fields(bytes);
        if (form_ == Bars && f.size() != names_.size())
            throw Error(format("第{}行有{}个字段，标题行有{}个：{}", line_, f.size(), names_.size(), path_));
        values.assign(names_.size(), std::nullopt);
        for (size_t i = 0; i < names_.size() && i < f.size(); ++i) values[i] = std::move(f[i]);
        return true;
    }
    return false;
}

std::string pb_today() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString(); }

void PBOutputsOfCall::written(const std::string& output, const std::string& input)
{
    auto [it, first] = by_output_.emplace(output, input);
    if (first) return;
    TLOG_WARN(format("输出文件[{}]已由[{}]写过，现由[{}]的记录替换", output, it->second, input));
    it->second = input;
}

PBRowOutput::PBRowOutput(const ConfIni& conf, std::string section, const ConditionPB& row)
    : conf_(conf), section_(std::move(section)), row_(row), path_(dated_output_path(row.output_path, row.output_file, pb_today()))
{}

void PBRowOutput::add(const std::vector<std::string>& names, const std::vector<std::optional<std::string>>& values)
{
    if (!out_) {
        if (!conf_.has_section(section_)) throw PBMapFailure{std::make_exception_ptr(Error(missing_section_text(section_)))};
        lines_ = std::make_unique<PBLineMaker>(conf_.keys(section_));
        out_ = std::make_unique<PBOutput>(path_);
        out_->buffer() += lines_->header_line();
    }
    lines_->line(out_->buffer(), names, values);
    out_->line_done();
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
}

}  // namespace tavrin
