#include "collectors/pb/pb_transfer_table.h"

#include <QDate>

#include "util/codec.h"
#include "util/csv_reader.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

PBTable read_pb_csv(const std::string& path)
{
    auto rows = read_csv_file(path, "GB18030");
    if (rows.empty()) throw Error(format("文件没有标题行：{}", path));
    PBTable t;
    t.names = std::move(rows.front());
    for (size_t r = 1; r < rows.size(); ++r) {
        if (rows[r].size() == 1 && rows[r][0].empty()) continue;  // an empty line
        std::vector<std::optional<std::string>> values(t.names.size());
        for (size_t i = 0; i < t.names.size() && i < rows[r].size(); ++i) values[i] = std::move(rows[r][i]);
        t.records.push_back(std::move(values));
    }
    return t;
}

PBTable read_pb_bar_text(const std::string& path)
{
    const std::string text = decode_text(read_file(path), "GB18030", true);
    PBTable t;
    size_t begin = 0, number = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> fields = split_text(line, '|');
        if (t.names.empty()) {
            t.names = std::move(fields);
            continue;
        }
        if (fields.size() != t.names.size())
            throw Error(format("第{}行有{}个字段，标题行有{}个：{}", number, fields.size(), t.names.size(), path));
        std::vector<std::optional<std::string>> values;
        for (auto& f : fields) values.emplace_back(std::move(f));
        t.records.push_back(std::move(values));
    }
    if (t.names.empty()) throw Error(format("文件没有标题行：{}", path));
    return t;
}

std::string pb_today() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString(); }

void PBOutputsOfCall::written(const std::string& output, const std::string& input)
{
    auto [it, first] = by_output_.emplace(output, input);
    if (first) return;
    TLOG_WARN(format("输出文件[{}]已由[{}]写过，现由[{}]的记录替换", output, it->second, input));
    it->second = input;
}

void write_pb_table(const std::string& path, const std::vector<std::string>& header, const std::vector<std::string>& names,
                    const std::vector<const std::vector<std::optional<std::string>>*>& records)
{
    PBLineMaker lines(header);
    PBOutput out(path);
    out.buffer() += lines.header_line();
    for (const auto* values : records) {
        lines.line(out.buffer(), names, *values);
        out.line_done();
    }
    out.commit();
}

}  // namespace tavrin
