#include "formats/dbf.h"

#include <shapefil.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "util/codec.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin {

namespace {

// shapelib derives the file name it opens from the path (it puts ".dbf" in place of the
// extension); these hooks open the very file asked for, and keep its messages quiet.
thread_local std::string open_path;

SAFile hook_open(const char* filename, const char* access)
{
    std::string name = filename;
    auto ends_with = [&](const char* ext) {
        return name.size() >= 4 && name.compare(name.size() - 4, 4, ext) == 0;
    };
    if (!ends_with(".dbf") && !ends_with(".DBF")) return nullptr;  // no code page side file
    if (std::strchr(access, 'w') || std::strchr(access, '+')) return nullptr;
    return reinterpret_cast<SAFile>(std::fopen(open_path.c_str(), "rb"));
}

void hook_error(const char*) {}

struct DbfCloser {
    void operator()(DBFInfo* h) const { DBFClose(h); }
};

bool blank(std::string_view s)
{
    for (char c : s)
        if (c != ' ' && c != '\0') return false;
    return true;
}

}  // namespace

struct DbfTable::Handle {
    std::unique_ptr<DBFInfo, DbfCloser> dbf;
};

DbfTable::DbfTable(DbfTable&&) noexcept = default;
DbfTable& DbfTable::operator=(DbfTable&&) noexcept = default;
DbfTable::~DbfTable() = default;

DbfTable DbfTable::open(const std::string& path, const std::string& charset)
{
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.FOpen = hook_open;
    hooks.Error = hook_error;
    open_path = path;
    // shapelib looks at the name only to build its own; give it one ending in .dbf
    std::string nominal = path + ".dbf";
    DBFHandle h = DBFOpenLL(nominal.c_str(), "rb", &hooks);
    if (!h) throw Error(format("不是DBF文件：{}", path));
    DbfTable t;
    t.handle_ = std::make_unique<Handle>();
    t.handle_->dbf.reset(h);
    t.charset_ = charset;
    t.ascii_charset_ = to_lower(charset) == "ascii";

    std::error_code ec;
    auto size = std::filesystem::file_size(fs_path(path), ec);
    if (ec || h->nRecordLength <= 0 || h->nHeaderLength <= 0 || size < static_cast<uintmax_t>(h->nHeaderLength))
        throw Error(format("DBF文件结构错误：{}", path));
    size_t sound = (size - static_cast<uintmax_t>(h->nHeaderLength)) / static_cast<uintmax_t>(h->nRecordLength);
    t.records_ = std::min(sound, static_cast<size_t>(std::max(h->nRecords, 0)));
    h->nRecords = static_cast<int>(t.records_);

    for (int i = 0; i < h->nFields; ++i) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {0};
        int width = 0, decimals = 0;
        DBFGetFieldInfo(h, i, name, &width, &decimals);
        DbfField f;
        f.name = decode_text(std::string_view(name, strnlen(name, sizeof name)), charset, true);
        f.type = static_cast<char>(DBFGetNativeFieldType(h, i));
        f.width = width;
        f.decimals = decimals;
        if (h->panFieldOffset[i] + width > h->nRecordLength) throw Error(format("DBF文件结构错误：{}", path));
        t.offsets_.push_back(h->panFieldOffset[i]);
        t.fields_.push_back(std::move(f));
    }
    return t;
}

bool DbfTable::read(size_t i, DbfRecord& values) const
{
    DBFInfo* h = handle_->dbf.get();
    const char* rec = DBFReadTuple(h, static_cast<int>(i));
    if (!rec) throw Error(format("无法读取DBF记录{}", i));
    if (rec[0] == '*') return false;
    values.resize(fields_.size());
    for (size_t f = 0; f < fields_.size(); ++f) {
        std::string_view raw(rec + offsets_[f], static_cast<size_t>(fields_[f].width));
        auto& out = values[f];
        switch (fields_[f].type) {
        case 'N':
        case 'F': {
            std::string text = trim(std::string(raw.substr(0, raw.find('\0'))));
            if (text.empty()) {
                out.reset();
                break;
            }
            if (auto n = parse_int(text)) {
                out = std::to_string(*n);
                break;
            }
            char* end = nullptr;
            double d = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != '\0') throw Error(format("数值无效：{}", text));
            out = float_repr(d);
            break;
        }
        case 'D': {
            if (blank(raw)) {
                out.reset();
                break;
            }
            std::string d(raw.substr(0, 8));
            if (d.size() != 8 || d.find_first_not_of("0123456789") != std::string::npos)
                throw Error(format("日期无效：{}", d));
            out = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
            break;
        }
        case 'L': {
            char c = raw.empty() ? '?' : raw[0];
            if (c == 'T' || c == 't' || c == 'Y' || c == 'y') out = "True";
            else if (c == 'F' || c == 'f' || c == 'N' || c == 'n') out = "False";
            else out.reset();
            break;
        }
        default: {
            size_t end = raw.size();
            while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\0')) --end;
            std::string_view text = raw.substr(0, end);
            bool ascii = true;
            for (char c : text)
                if (static_cast<unsigned char>(c) >= 0x80) {
                    ascii = false;
                    break;
                }
            out = ascii ? std::string(text) : decode_text(text, charset_, true);
        }
        }
    }
    return true;
}

}  // namespace tavrin
