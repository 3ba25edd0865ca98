#pragma once
// Writes small dBASE III tables for tests and benchmarks, byte by byte, so that damaged
// tables (wrong record count, truncated last record) can be made too.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tavrin::test {

struct DbfColumn {
    std::string name;  // bytes as they go into the header
    char type;  // C, N, D, L
    int width;
    int decimals = 0;
};

class DbfWriter {
public:
    explicit DbfWriter(std::vector<DbfColumn> columns) : columns_(std::move(columns))
    {
        record_len_ = 1;
        for (const auto& c : columns_) record_len_ += c.width;
    }
    // Values are raw bytes, padded to the field width (numbers right-aligned).
    void add(const std::vector<std::string>& values, bool deleted = false)
    {
        std::string rec(1, deleted ? '*' : ' ');
        for (size_t i = 0; i < columns_.size(); ++i) {
            std::string v = i < values.size() ? values[i] : std::string();
            v.resize(std::min<size_t>(v.size(), static_cast<size_t>(columns_[i].width)));
            std::string pad(static_cast<size_t>(columns_[i].width) - v.size(), ' ');
            rec += columns_[i].type == 'N' ? pad + v : v + pad;
        }
        body_ += rec;
        ++count_;
    }
    // header_count: the record count the header claims (default: the real one);
    // cut: bytes removed from the end of the file.
    void save(const std::string& path, long header_count = -1, size_t cut = 0) const
    {
        std::string out;
        auto u16 = [&](unsigned v) {
            out += static_cast<char>(v & 0xFF);
            out += static_cast<char>((v >> 8) & 0xFF);
        };
        auto u32 = [&](unsigned long v) {
            for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        out += '\x03';
        out += static_cast<char>(121);  // 2021
        out += '\x01';
        out += '\x1B';
        u32(static_cast<unsigned long>(header_count < 0 ? count_ : header_count));
        u16(static_cast<unsigned>(32 + 32 * columns_.size() + 1));
        u16(static_cast<unsigned>(record_len_));
        out.append(20, '\0');
        for (const auto& c : columns_) {
            std::string name = c.name;
            name.resize(11, '\0');
            out += name;
            out += c.type;
            out.append(4, '\0');
            out += static_cast<char>(c.width);
            out += static_cast<char>(c.decimals);
            out.append(14, '\0');
        }
        out += '\x0D';
        out += body_;
        out += '\x1A';
        out.resize(out.size() - std::min(cut, out.size()));
        std::ofstream(path, std::ios::binary) << out;
    }
    size_t count() const { return count_; }

private:
    std::vector<DbfColumn> columns_;
    int record_len_;
    std::string body_;
    size_t count_ = 0;
};

}  // namespace tavrin::test
