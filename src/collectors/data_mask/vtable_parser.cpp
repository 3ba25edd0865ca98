/*
 * Turns the first sheet of a valuation table into a tree of subjects and then into lists of
 * securities, one list per top-level subject name. make_tree() finds the header row and passes
 * each later row to add_to_tree(), which finds the parent by code prefix. analysis_asset() must
 * follow: it collects the leaves that count as securities, records which row belongs to which one
 * for the masked copies, and then drops the tree. Node 0 is the root throughout, so index 0 also
 * serves as "none" in the code index.
 */
#include "collectors/data_mask/vtable_parser.h"

#include <regex>
#include <unordered_map>
#include <unordered_set>

#include "collectors/data_mask/data_mask.h"
#include "collectors/data_mask/vtable_workbook.h"
#include "formats/xls_reader.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {

const std::regex& date_pattern()
{
    // Separators are optional and may differ, so "20240315" and "2024-03/15" both match. The digit
    // classes are loose: a month up to 19 or a day up to 39 passes. The static object is compiled
    // once, on first use.
    static const std::regex re("(20[0-9]{2})[-/\\\\:]?([01][0-9])[-/\\\\:]?([0-3][0-9])");
    return re;
}

}  // namespace

// The sheets of a workbook of either format, by its content; only the first when `first_only`.
Workbook read_workbook(const std::string& path, bool first_only)
{
    Workbook wb;
    const FileFormat kind = get_file_format(path);
    if (kind == FileFormatXLS) {
        XlsReader reader(path);
        wb.names = reader.sheet_names();
        // names holds all the sheet names even when first_only leaves a single entry in sheets, so
        // loops must run over the size of sheets.
        for (size_t i = 0; i < wb.names.size() && !(first_only && i > 0); ++i)
            wb.sheets.push_back(reader.sheet(i).rows);
    } else if (kind == FileFormatXLSX) {
        XlsxReader reader(path, true);  // a damaged table is refused, never masked in part
        wb.names = reader.sheet_names();
        for (size_t i = 0; i < wb.names.size() && !(first_only && i > 0); ++i)
            wb.sheets.push_back(reader.sheet(i).rows);
    } else {
        throw Error(format("不是Excel文件：{}", path));
    }
    if (wb.sheets.empty()) throw Error(format("文件中没有工作表：{}", path));
    return wb;
}

const std::vector<std::pair<std::string, std::string>>& vtable_title_map()
{
    static const std::vector<std::pair<std::string, std::string>> map = {{"科目代码", "subject_code"},
                                                                         {"科目名称", "subject_name"},
                                                                         {"数量", "quantity"},
                                                                         {"单位成本", "unit_cost"},
                                                                         {"成本", "cost"},
                                                                         {"成本占净值%", "percent_of_cost"},
                                                                         {"市价", "market_price"},
                                                                         {"市值", "market_value"},
                                                                         {"市值占净值%", "percent_of_market_value"},
                                                                         {"估值增值", "valuation_value"},
                                                                         {"停牌信息", "halt_info"},
                                                                         {"权益信息", "div_info"}};
    return map;
}

const std::vector<std::pair<std::string, std::string>>& vtable_title_map_ordered()
{
    static const std::vector<std::pair<std::string, std::string>> ordered = [] {
        auto v = vtable_title_map();
        auto chars = [](const std::string& s) {
            size_t n = 0, i = 0;
            unsigned cp = 0;
            while (i < s.size() && next_utf8(s, i, cp)) ++n;
            return n;
        };
        // Longer titles come first so that a loose match finds the most specific one: "成本占净值%"
        // must be tried before "成本", which it contains. Length is counted in characters, as "%"
        // takes one byte and a Chinese character three. Titles of equal length keep their order
        // from the map.
        std::stable_sort(v.begin(), v.end(),
                         [&](const auto& a, const auto& b) { return chars(a.first) > chars(b.first); });
        return v;
    }();
    return ordered;
}

bool Asset::match(const Asset& entry, const std::string& on) const
{
    // Dates compare as text, which is right only for YYYYMMDD: an entry due "20240315" is refused
    // on "20240401", but one due on the day itself passes. An empty date on either side rules
    // nothing out.
    if (!entry.due_date.empty() && entry.due_date < on) return false;
    // An empty requirement accepts any source; the others must occur somewhere in this security's
    // description, which analysis_asset() builds from the names of the subjects above it.
    for (const std::string* part : {&entry.subject_name, &entry.market_name, &entry.class_name})
        if (!part->empty() && !contains(description, *part)) return false;
    return true;
}

// --- subjects ---------------------------------------------------------------------------

const std::string& Subject::code() const
{
    // The function returns a reference, so a code that is not text needs an empty string that
    // outlives the call.
    static const std::string none;
    if (const auto* s = std::get_if<std::string>(&subject_code)) return *s;
    return none;
}

std::string Subject::name() const
{
    if (const auto* s = std::get_if<std::string>(&subject_name)) return *s;
    if (const auto* d = std::get_if<double>(&subject_name)) return float_repr(*d);
    return {};
}

namespace {

// The subject field a column title feeds: exactly, else by the loose match; empty for none.
std::string field_of_title(const std::string& title)
{
    for (const auto& [t, f] : vtable_title_map())
        if (t == title) return f;
    // Either text may contain the other: "市值(本币)" contains "市值", and "代码" is contained in "科目代码".
    // This runs only after the exact search has failed, so an exact title cannot be taken by a
    // longer one.
    for (const auto& [t, f] : vtable_title_map_ordered())
        if (contains(title, t) || contains(t, title)) return f;
    return {};
}

}  // namespace

std::pair<long, long> Subject::code_name_columns(const std::vector<std::string>& titles)
{
    // as init_by_dict pairs them: titles in order of first occurrence, each with its last column
    std::vector<std::pair<std::string, long>> pairs;
    for (size_t c = 0; c < titles.size(); ++c) {
        auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == titles[c]; });
        if (it != pairs.end()) it->second = static_cast<long>(c);
        else pairs.emplace_back(titles[c], static_cast<long>(c));
    }
    long code = -1, name = -1;
    // When two different titles feed the same field, the later one wins: for "科目代码" and then "代码"
    // the second column becomes the code. init_by_dict follows the same rule, so the two must
    // change together. A field without a column stays -1.
    for (const auto& [title, column] : pairs) {
        const std::string field = field_of_title(title);
        if (field == "subject_code") code = column;
        else if (field == "subject_name") name = column;
    }
    return {code, name};
}

void Subject::init_by_dict(const std::vector<std::string>& titles, const std::vector<CellValue>& line)
{
    // title to cell, the later of two equal titles winning, in the order of first occurrence
    std::vector<std::pair<std::string, CellValue>> pairs;
    for (size_t c = 0; c < titles.size(); ++c) {
        // A line shorter than the titles, or an empty cell, counts as empty text.
        CellValue v = c < line.size() ? line[c] : CellValue(std::string());
        if (std::holds_alternative<std::monostate>(v)) v = std::string();
        auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == titles[c]; });
        if (it != pairs.end()) it->second = std::move(v);
        else pairs.emplace_back(titles[c], std::move(v));
    }
    for (auto& [title, value] : pairs) {
        const std::string field = field_of_title(title);
        if (field.empty()) continue;
        if (field == "subject_code") subject_code = value;
        else if (field == "subject_name") subject_name = value;
    }
}

void Subject::inherit(const Subject* parent)
{
    if (!parent) return;
    const std::string &c = code(), &pc = parent->code();
    // The parent's code is cut off the front: "110201123456" under "110201" leaves "123456". The
    // short code is not set when the parent's code is no proper prefix.
    if (c != pc && starts_with(c, pc)) subject_code_short = c.substr(pc.size());
    const std::string n = name(), pn = parent->name();
    // Unlike the code, a name that does not begin with the parent's name is kept whole.
    subject_name_short = (n != pn && starts_with(n, pn)) ? n.substr(pn.size()) : n;
}

bool Subject::is_asset() const
{
    size_t chars = 0, i = 0;
    unsigned cp = 0;
    while (i < subject_code_short.size() && next_utf8(subject_code_short, i, cp)) ++chars;
    // The short code decides: "01" is too short and marks a subdivision, while "123456" can be a
    // security. Rows of valuation gains are then ruled out by name, since their codes may look the
    // same.
    if (chars < 4) return false;
    const std::string n = name();
    return !contains(n, "估值增值") && !contains(n, "估增");
}

Asset Subject::make_asset(const std::string& top_subject_name) const
{
    Asset a;
    // The short forms are used because mix_asset() replaces just the end of a cell. The
    // description is left for analysis_asset() to fill in.
    a.asset_code = subject_code_short;
    a.asset_name = subject_name_short;
    a.subject_name = top_subject_name;
    return a;
}

// --- the table --------------------------------------------------------------------------

VTableParser::VTableParser(std::string path, std::string name) : file_path(std::move(path)), file_name(std::move(name))
{
    // The root must be in place before any subject is added, as add_to_tree() climbs until it
    // reaches index 0.
    nodes_.push_back(Node{});  // the root: no subject
    // A date in the file name takes precedence; make_tree() looks for one in the sheet only when
    // this is empty.
    date = get_file_date(file_name);
    if (date.empty()) TLOG_DEBUG(format("未取到文件日期: [{}]", file_name));
    else TLOG_DEBUG("文件日期: " + date);
}

std::string VTableParser::get_file_date(const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(name, m, date_pattern())) return {};
    return m[1].str() + m[2].str() + m[3].str();
}

std::string VTableParser::full_path() const { return path_text(fs_path(file_path) / fs_path(file_name)); }

void VTableParser::make_tree()
{
    bool header = false;
    std::pair<long, long> columns{-1, -1};  // of the code and the name, once the header is known
    // the row's code and name cells are taken (moved) from it
    auto take_row = [&](size_t r, std::vector<CellValue>& row) {
        if (!header) {
            bool is_header = false;
            // Trimming lets a padded title mark the header row, although mix_asset() compares the
            // untrimmed titles_ with the exact text.
            for (const auto& cell : row)
                if (const auto* s = std::get_if<std::string>(&cell); s && trim(*s) == vtable_code_title)
                    is_header = true;
            if (is_header) {
                header = true;
                for (size_t c = 0; c < row.size(); ++c) {
                    if (std::holds_alternative<double>(row[c]))
                        throw Error(format("{}：第{}行第{}列的标题不是文本", file_name, r + 1, c + 1));
                    const auto* s = std::get_if<std::string>(&row[c]);
                    // Empty cells add an empty title so that an index in titles_ remains the
                    // column number.
                    titles_.push_back(s ? *s : std::string());
                }
                columns = Subject::code_name_columns(titles_);
                return;
            }
            if (!date.empty()) return;
            for (const auto& cell : row) {
                const auto* s = std::get_if<std::string>(&cell);
                if (!s) continue;
                const size_t at = s->find("估值日期");
                if (at == std::string::npos) continue;
                // The search starts at the label, so dates before it are ignored, and the last
                // date after it wins: "估值日期：2024-03-01至2024-03-15" gives "20240315". The text
                // needs a variable of its own because the regex iterator points into it.
                const std::string rest = s->substr(at);
                std::string last;
                for (std::sregex_iterator it(rest.begin(), rest.end(), date_pattern()), end; it != end; ++it)
                    last = (*it)[1].str() + (*it)[2].str() + (*it)[3].str();
                if (!last.empty()) {
                    date = last;
                    TLOG_INFO("估值日期: " + date);
                    break;
                }
            }
            return;
        }
        Subject s;
        auto cell_at = [&](long c) -> CellValue {
            if (c < 0 || static_cast<size_t>(c) >= row.size() ||
                std::holds_alternative<std::monostate>(row[static_cast<size_t>(c)]))
                return std::string();
            return std::move(row[static_cast<size_t>(c)]);
        };
        s.subject_code = cell_at(columns.first);
        // For one shared column the code is copied, as a second move from the same cell would find
        // its text gone.
        s.subject_name = columns.second == columns.first ? s.subject_code : cell_at(columns.second);
        s.row_num = r;
        // A numeric code is refused because parents are found by comparing text prefixes.
        if (std::holds_alternative<double>(s.subject_code))
            throw Error(format("{}：第{}行的科目代码不是文本", file_name, r + 1));
        add_to_tree(std::move(s));
    };
    const std::string path = full_path();
    if (get_file_format(path) == FileFormatXLS) {
        // row by row as the sheet stores its cells, without holding the sheet
        reader_ = std::make_shared<XlsReader>(path);
        XlsReader& reader = *reader_;
        if (reader.sheet_names().empty()) throw Error(format("文件中没有工作表：{}", path));
        std::vector<CellValue> row;
        long current = -1;
        reader.for_each_cell(0, [&](uint32_t r, uint32_t c, const XlsCell& cell) {
            if (static_cast<long>(r) != current) {
                // A row is complete only when a cell of another row arrives. Handing it over here,
                // before the column filter below, means that the filter already knows the header
                // when the first row under it begins.
                if (current >= 0) take_row(static_cast<size_t>(current), row);
                row.clear();
                current = r;
            }
            // below the header only the code and the name are read
            if (header && static_cast<long>(c) != columns.first && static_cast<long>(c) != columns.second) return;
            if (row.size() <= c) row.resize(c + 1);
            switch (cell.kind) {
            case XlsCell::Number: row[c] = cell.number; break;
            case XlsCell::Text: row[c] = std::string(cell.text); break;
            case XlsCell::Shared: row[c] = std::string(reader.shared_string(cell.shared)); break;
            }
        });
        // No further cell follows the last row, so it has to be handed over after the loop.
        if (current >= 0) take_row(static_cast<size_t>(current), row);
    } else {
        Workbook wb = read_workbook(path, true);
        for (size_t r = 0; r < wb.sheets[0].size(); ++r) take_row(r, wb.sheets[0][r]);
    }
    if (!header) throw Error(format("{}：找不到科目代码所在的标题行", file_name));
}

void VTableParser::add_to_tree(Subject subject)
{
    const std::string& code = subject.code();
    // Rows without a code, such as notes, are no part of the tree.
    if (code.empty()) return;
    if (node_of_code(code) != 0)
        throw Error(format("{}：第{}行的科目代码重复：{}", file_name, subject.row_num + 1, code));
    // The climb starts at the subject added last: after 1102, 110201 and 110201123456, the code
    // 110202 passes two nodes and settles under 1102. A parent is found only if its row came
    // earlier and lies on this path, so rows must be added in table order.
    size_t at = current_;
    while (at != 0 && !starts_with(code, nodes_[at].subject.code())) at = nodes_[at].parent;
    subject.inherit(at == 0 ? nullptr : &nodes_[at].subject);
    const size_t index = nodes_.size();
    nodes_.push_back(Node{std::move(subject), at, 0});
    // This comes after push_back and goes by index, because the vector may have moved its nodes.
    ++nodes_[at].children;
    index_code(index);
    current_ = index;
}

size_t VTableParser::node_of_code(const std::string& code) const
{
    if (code_slots_.empty()) return 0;
    const size_t mask = code_slots_.size() - 1;
    // Linear probing with wrap-around: the mask works as a modulo because the table size is a
    // power of two. The loop ends because index_code() keeps some slots free, and a free slot
    // yields 0, meaning not found.
    for (size_t i = std::hash<std::string>()(code) & mask;; i = (i + 1) & mask) {
        const uint32_t node = code_slots_[i];
        if (node == 0 || nodes_[node].subject.code() == code) return node;
    }
}

void VTableParser::index_code(size_t node)
{
    auto place = [&](size_t n) {
        const size_t mask = code_slots_.size() - 1;
        size_t i = std::hash<std::string>()(nodes_[n].subject.code()) & mask;
        while (code_slots_[i] != 0) i = (i + 1) & mask;
        code_slots_[i] = static_cast<uint32_t>(n);
    };
    // The table grows before it would be more than 70% full. With 1024 slots the 717th code
    // triggers it, since 7170 exceeds 7168, and the size doubles to 2048. The old entries are
    // placed again because their slots depend on the size.
    if ((codes_ + 1) * 10 > code_slots_.size() * 7) {
        const std::vector<uint32_t> old = std::move(code_slots_);
        code_slots_.assign(std::max<size_t>(1024, old.size() * 2), 0);
        for (const uint32_t n : old)
            if (n != 0) place(n);
    }
    place(node);
    ++codes_;
}

void VTableParser::analysis_asset()
{
    assets.clear();
    row_map_.clear();
    security_rows_ = 0;
    // securities per top-level subject, counted first, so that each list is allocated once,
    // and the description of every subject with children: the names above it and its own, top-
    // level first (a parent always comes before its children)
    std::vector<size_t> top_of(nodes_.size(), 0), leaves(nodes_.size(), 0);
    std::vector<std::string> described(nodes_.size());
    size_t last_row = 0;
    for (size_t i = 1; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        // One pass is enough, as a parent has a smaller index than its children and its top-level
        // subject is already known here.
        top_of[i] = n.parent == 0 ? i : top_of[n.parent];
        if (n.children != 0) described[i] = described[n.parent] + n.subject.name();
        else if (n.subject.is_asset()) {
            ++leaves[top_of[i]];
            last_row = std::max(last_row, n.subject.row_num);
        }
    }
    // The map ends at the last row that holds a security, and rows in between start out as
    // no_security.
    row_map_.assign(last_row + 1, no_security);
    // per top-level subject: its place in `assets`, and its securities by code and name
    std::vector<size_t> place_of(nodes_.size(), SIZE_MAX);
    // Hashes and compares securities through their position in a list, so that the set stores
    // small indices and not second copies. It holds the list's address, hence assets must not
    // reallocate while the sets are in use.
    struct ByCodeName {
        const std::vector<Asset>* list;
        size_t operator()(uint32_t k) const { return AssetHash()((*list)[k]); }
        bool operator()(uint32_t a, uint32_t b) const { return (*list)[a] == (*list)[b]; }
    };
    std::vector<std::unordered_set<uint32_t, ByCodeName, ByCodeName>> listed;
    std::unordered_map<std::string, size_t> subject_at;  // top-level name to its place
    size_t tops = 0;
    // Counts the top-level subjects that have securities; subjects sharing a name make this an
    // upper bound, which is enough for the reservation.
    for (size_t i = 1; i < nodes_.size(); ++i) tops += nodes_[i].parent == 0 && leaves[i] != 0;
    assets.reserve(tops);  // the sets above keep their list by address
    for (size_t i = 1; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        if (n.children != 0 || !n.subject.is_asset()) continue;  // only leaves are securities
        const size_t top = top_of[i];
        if (place_of[top] == SIZE_MAX) {
            // two top-level subjects of the same name share one list
            const std::string name = nodes_[top].subject.name();
            auto [it, added] = subject_at.emplace(name, assets.size());
            if (added) {
                assets.emplace_back(name, std::vector<Asset>{});
                assets.back().second.reserve(leaves[top]);
                listed.emplace_back(leaves[top], ByCodeName{&assets.back().second}, ByCodeName{&assets.back().second});
            }
            place_of[top] = it->second;
        }
        const size_t place = place_of[top];
        auto& list = assets[place].second;
        Asset asset = n.subject.make_asset(assets[place].first);
        asset.description = described[n.parent];
        list.push_back(std::move(asset));
        // The security must be in the list before the set can compare it by index. If an equal one
        // is already there, say at 1 when this one went in at 3, the new entry is removed again
        // and the row points to 1.
        auto [at, is_new] = listed[place].insert(static_cast<uint32_t>(list.size() - 1));
        if (!is_new) list.pop_back();
        row_map_[n.subject.row_num] = {static_cast<uint32_t>(place), *at};
        ++security_rows_;
    }
    // the copies replace securities only under the exact titles: say so when a table found its
    // securities under looser ones, so that copies with real securities are not a surprise
    if (!assets.empty() && std::find(titles_.begin(), titles_.end(), vtable_code_title) == titles_.end())
        TLOG_WARN(format("{}：没有标题恰为“科目代码”的列，证券代码不会被替换", file_name));
    if (!assets.empty() && std::find(titles_.begin(), titles_.end(), vtable_name_title) == titles_.end())
        TLOG_WARN(format("{}：没有标题恰为“科目名称”的列，证券名称不会被替换", file_name));
    // Worked out once per column, so that mix_asset() need not compare titles for each cell.
    replaced_column_.clear();
    for (const auto& t : titles_) replaced_column_.push_back(t == vtable_code_title || t == vtable_name_title);
    // the copies need the rows of the securities alone
    nodes_.clear();
    code_slots_ = {};
    codes_ = 0;
}

const Asset* VTableParser::asset_at_row(size_t row) const
{
    // The pointer leads into assets and holds only as long as those lists are unchanged; a row
    // without a security gives null.
    const auto* at = security_of(row);
    return at ? &assets[at->first].second[at->second] : nullptr;
}

}  // namespace tavrin
