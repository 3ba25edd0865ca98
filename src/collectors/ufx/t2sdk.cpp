/*
 * Talks to a server in lines of JSON over TCP and packs and unpacks the tables carried in them. A
 * Packer builds the content of a request, Connection sends it under a fresh handle and waits for
 * the line that bears the same handle, and an Unpacker reads the datasets of the answer. Numbers
 * with a fraction or more than 64 bits are tracked by the text the peer wrote, since a double
 * could change their digits. Connection reports failures as codes, with GetErrorMsg for the text,
 * while the value getters of Unpacker throw.
 */
#include "collectors/ufx/t2sdk.h"

#include <QNetworkProxy>
#include <QTcpSocket>

#include <cmath>
#include <limits>

#include "util/codec.h"
#include "util/exception.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin::t2 {

namespace {

constexpr size_t max_line = size_t(64) << 20;  // one answer: 64 MiB at most

// Moves single lines over a blocking socket. An empty result of read_line has two meanings, told
// apart by closed(): the connection is finished, or the deadline passed and the bytes received so
// far wait in buffer_ for the next call.
class TcpTransport : public Transport {
public:
    std::optional<std::string> open(const std::string& host, int port, std::chrono::milliseconds timeout) override
    {
        socket_ = std::make_unique<QTcpSocket>();
        // Without this Qt would apply the proxy set for the application or the system.
        socket_->setProxy(QNetworkProxy::NoProxy);
        socket_->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
        if (!socket_->waitForConnected(static_cast<int>(timeout.count()))) {
            std::string text = socket_->errorString().toStdString();
            socket_.reset();
            return text;
        }
        // Turns off the delay TCP uses to collect small packets, so a short request leaves at
        // once.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        closed_ = false;
        return std::nullopt;
    }
    bool write_line(const std::string& line) override
    {
        if (!socket_) return false;
        const std::string data = line + "\n";
        socket_->write(data.data(), static_cast<qint64>(data.size()));
        // write() just queues the data, so the loop waits until the queue is empty. The 6000 ms
        // apply to each wait, not to the whole line, so a long line may take longer as long as
        // some bytes keep moving.
        while (socket_->bytesToWrite() > 0)
            if (!socket_->waitForBytesWritten(6000)) return false;
        return true;
    }
    std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline) override
    {
        for (;;) {
            // only the bytes not looked at yet are searched, so a long line costs linear time
            const size_t end = buffer_.find('\n', scanned_);
            // One read can bring several lines; what follows the line feed stays in buffer_ for
            // the next call, and scanned_ returns to 0 because those bytes have not been searched.
            if (end != std::string::npos && end <= max_line) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                scanned_ = 0;
                return line;
            }
            scanned_ = buffer_.size();
            // Reached without a usable line. A line feed found beyond max_line, or more than
            // max_line bytes without one, counts as a closed connection, since the reader could
            // not find its place in the stream again.
            if (!socket_ || end != std::string::npos || buffer_.size() > max_line) {
                closed_ = true;
                return std::nullopt;
            }
            if (socket_->bytesAvailable() > 0) {
                buffer_ += socket_->readAll().toStdString();
                continue;
            }
            // Counted in whole milliseconds, so a remainder below 1 ms is already a timeout.
            // Received bytes are taken before this check, which lets a line that has arrived be
            // returned even after the deadline.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            // A false result with the socket still connected is just a wait that ran out; the loop
            // goes round once more and the deadline check ends it.
            if (!socket_->waitForReadyRead(static_cast<int>(left.count()))) {
                if (socket_->state() != QAbstractSocket::ConnectedState) {
                    closed_ = true;
                    return std::nullopt;
                }
            }
        }
    }
    bool closed() const override { return closed_; }
    void close() override
    {
        if (socket_) socket_->abort();
        socket_.reset();
        buffer_.clear();
    }

private:
    std::unique_ptr<QTcpSocket> socket_;
    std::string buffer_;
    size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
    bool closed_ = false;
};

}  // namespace

namespace {

// Notes, in document order, the text of each number the parser reads as a float.
class FloatTexts : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    std::vector<std::string> texts;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    // The parser hands over the number as it stood in the text. It also comes here for integers
    // that do not fit 64 bits, such as 18446744073709551616, which is how their digits are kept.
    bool number_float(number_float_t, const string_t& s) override
    {
        texts.push_back(s);
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// The float nodes of a value in document order (members in the order written).
void float_nodes(const nlohmann::ordered_json& v, std::vector<const nlohmann::ordered_json*>& out)
{
    if (v.is_number_float()) out.push_back(&v);
    else if (v.is_structured())
        for (const auto& child : v) float_nodes(child, out);
}

// A value as JSON text, its floats as the peer wrote them.
void write_json(const nlohmann::ordered_json& v,
                const std::unordered_map<const nlohmann::ordered_json*, std::string>& texts, std::string& out)
{
    if (v.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : v.items()) {
            if (!first) out += ',';
            first = false;
            out += nlohmann::ordered_json(key).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            out += ':';
            write_json(value, texts, out);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            write_json(v[i], texts, out);
        }
        out += ']';
    } else if (auto it = texts.find(&v); it != texts.end()) {
        // Writes 12.30 as 12.30, where dump() would give 12.3. Floats without a noted text take
        // the branch below.
        out += it->second;
    } else {
        out += v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
}

// Parses JSON text noting, for each float, the text it was written in.
// The value is held on the heap, so that the nodes the texts are keyed by keep their addresses.
std::unique_ptr<nlohmann::ordered_json> parse_keeping_floats(
    const std::string& text, std::unordered_map<const nlohmann::ordered_json*, std::string>& texts)
{
    // The text is parsed twice: once into the value, and again by FloatTexts if the value holds
    // floats. Both passes go in document order, because ordered_json keeps members as written, so
    // the n-th node belongs to the n-th text.
    auto holder = std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::parse(text));
    std::vector<const nlohmann::ordered_json*> nodes;
    float_nodes(*holder, nodes);
    texts.clear();
    if (nodes.empty()) return holder;  // most answers: integers and texts, nothing to note
    FloatTexts written;
    nlohmann::ordered_json::sax_parse(text, &written);
    // The counts can differ when a key is repeated: {"a":1.5,"a":2.5} gives two texts but one
    // node. No text is noted then, rather than pairing a node with the wrong one.
    if (nodes.size() == written.texts.size())
        for (size_t i = 0; i < nodes.size(); ++i) texts[nodes[i]] = std::move(written.texts[i]);
    return holder;
}

// Accepts an optional minus and at least one digit: "-12" passes, while "", "-", "1.0" and "1e3"
// do not. It separates integers too big for 64 bits from real floats, as the parser reports both
// as floats.
bool is_integer_text(const std::string& s)
{
    size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

std::unique_ptr<Transport> make_tcp_transport() { return std::make_unique<TcpTransport>(); }

// --- configuration ----------------------------------------------------------------------

int Config::Load(const std::string& path)
{
    // A missing port reads as "0" and fails the range check below; a port that is not a number
    // makes stoi throw. Both end as ErrorConfig, as does a missing host.
    try {
        const IniFile ini = IniFile::read(path);
        host = ini.get("connection", "host").value_or("");
        port = std::stoi(ini.get("connection", "port").value_or("0"));
    } catch (const std::exception&) {
        return ErrorConfig;
    }
    return host.empty() || port <= 0 || port > 65535 ? ErrorConfig : 0;
}

// --- packer -----------------------------------------------------------------------------

void Packer::BeginPack()
{
    fields_ = nlohmann::json::array();
    row_ = nlohmann::json::array();
    buffer_.clear();
}

int Packer::AddField(const std::string& name, const std::string& type, int width, int scale)
{
    fields_.push_back({{"name", name}, {"type", type}, {"width", width}, {"scale", scale}});
    return 0;
}

int Packer::AddStr(const std::string& value)
{
    row_.push_back(value);
    return 0;
}
int Packer::AddInt(long long value)
{
    row_.push_back(value);
    return 0;
}
int Packer::AddDouble(double value)
{
    row_.push_back(value);
    return 0;
}
int Packer::AddChar(char value)
{
    row_.push_back(std::string(1, value));
    return 0;
}

// Converts text by the type name and adds it. The whole text must be used up: "12x" as Int stops
// after 2 of 3 characters and is refused, and so is "1.5". Empty or overflowing numbers make the
// conversion throw, which also gives false. Nothing is added in any of these cases, so the row is
// then one value short of its fields.
bool Packer::AddValue(const std::string& type, const std::string& value)
{
    try {
        if (type == "Str") return AddStr(value) == 0;
        if (type == "Int") {
            size_t used = 0;
            const long long v = std::stoll(value, &used);
            if (used != value.size()) return false;
            return AddInt(v) == 0;
        }
        if (type == "Double") {
            size_t used = 0;
            const double v = std::stod(value, &used);
            if (used != value.size()) return false;
            return AddDouble(v) == 0;
        }
        if (type == "Char") return value.size() == 1 && AddChar(value[0]) == 0;
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

void Packer::EndPack()
{
    // Wraps the collected values as the single row of a single dataset, so one field with the
    // value 5 gives "rows":[[5]]. The buffer is empty until this call. dump() throws if a text is
    // not valid UTF-8.
    nlohmann::json pack = {
        {"datasets", nlohmann::json::array({{{"fields", fields_}, {"rows", nlohmann::json::array({row_})}}})}};
    buffer_ = pack.dump();
}

// --- business message -------------------------------------------------------------------

std::string BizMessage::GetErrorInfo() const { return encode_text(error_info_, "GB2312", false); }

// --- connection -------------------------------------------------------------------------

Connection::Connection(const Config& config, std::unique_ptr<Transport> transport)
    : host_(config.host), port_(config.port), transport_(transport ? std::move(transport) : make_tcp_transport())
{}

// The callback is not kept or called; answers are fetched with RecvBizMsg instead.
int Connection::Create2BizMsg(Callback&) { return 0; }

int Connection::Connect(int timeout_ms)
{
    if (host_.empty() || port_ <= 0) {
        last_error_ = "t2sdk.ini 中没有 [connection] host 与 port";
        return ErrorConfig;
    }
    if (auto failure = transport_->open(host_, port_, std::chrono::milliseconds(timeout_ms))) {
        last_error_ = format("{}:{}：{}", host_, port_, *failure);
        return ErrorConnect;
    }
    connected_ = true;
    return 0;
}

// last_error_ is shared by the configuration, connect and bad-answer codes, so the text has to be
// fetched before another failure overwrites it.
std::string Connection::GetErrorMsg(int code) const
{
    switch (code) {
    case ErrorConnect:
    case ErrorConfig: return last_error_;
    case ErrorNotConnected: return "未连接";
    case ErrorSend: return "发送失败";
    case ErrorTimeout: return "接收应答超时";
    case ErrorClosed: return "连接已被对方关闭";
    case ErrorBadAnswer: return "应答格式错误：" + last_error_;
    default: return format("错误码{}", code);
    }
}

int Connection::SendBizMsg(const BizMessage& message)
{
    if (!connected_) return ErrorNotConnected;
    // Taken before anything can fail, so a failed send uses up its number and a later request does
    // not get the same one.
    const int handle = ++next_handle_;
    nlohmann::json request = {
        {"handle", handle}, {"function", message.function_}, {"packet_type", message.packet_type_}};
    try {
        // The content must itself be JSON text, because it is embedded as a value and not as a
        // string; empty content becomes null. Text that does not parse gives ErrorSend before
        // anything is written, and the connection stays open.
        request["content"] =
            message.content_.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(message.content_);
    } catch (const std::exception&) {
        return ErrorSend;
    }
    // Part of the line may already have gone out, and a further request would be glued to it, so
    // the connection is closed.
    if (!transport_->write_line(request.dump())) {
        Close();
        return ErrorSend;
    }
    return handle;
}

// Waits for the answer to the handle that SendBizMsg returned. Answers with other handles are
// dropped and not kept, so the answer to one request should be collected before the next is
// awaited. After a timeout the connection stays usable: the late answer is skipped by its handle
// during a later call.
std::pair<int, std::unique_ptr<BizMessage>> Connection::RecvBizMsg(int handle, int timeout_ms)
{
    if (!connected_) return {ErrorNotConnected, nullptr};
    // Fixed once for the whole call, so skipped answers do not prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto line = transport_->read_line(deadline);
        if (!line) {
            if (transport_->closed()) {
                Close();
                return {ErrorClosed, nullptr};
            }
            return {ErrorTimeout, nullptr};
        }
        try {
            // the content is handed on as written: numbers keep all their digits
            std::unordered_map<const nlohmann::ordered_json*, std::string> floats;
            const auto parsed = parse_keeping_floats(*line, floats);
            const nlohmann::ordered_json& answer = *parsed;
            if (!answer.is_object() || !answer.contains("handle")) throw Error("没有 handle");
            if (answer.at("handle").get<int>() != handle) continue;  // an answer to another request
            auto message = std::make_unique<BizMessage>();
            // A missing member takes the default given here, but one of the wrong type, such as a
            // text for error_no, throws and makes the whole answer a bad one. The line has been
            // consumed by then and the connection stays open.
            message->function_ = answer.value("function", 0);
            message->packet_type_ = answer.value("packet_type", 1);
            message->error_no_ = answer.value("error_no", 0);
            message->error_info_ = answer.value("error_info", std::string());
            const auto content = answer.find("content");
            if (content != answer.end() && !content->is_null()) write_json(*content, floats, message->content_);
            return {0, std::move(message)};
        } catch (const std::exception& e) {
            last_error_ = e.what();
            return {ErrorBadAnswer, nullptr};
        }
    }
}

void Connection::Close()
{
    transport_->close();
    connected_ = false;
}

// --- unpacker ---------------------------------------------------------------------------

int Unpacker::Open(const std::string& content)
{
    float_texts_.clear();
    try {
        // The move keeps the nested nodes where they are on the heap, so the addresses in
        // float_texts_ stay valid. Only the root gets a new address, and a root that is not an
        // object is refused on the next line.
        pack_ = std::move(*parse_keeping_floats(content, float_texts_));
        if (!pack_.is_object() || !pack_.contains("datasets") || !pack_.at("datasets").is_array()) return -1;
        // a pack declares every field by a name, and each row holds one value for each field
        for (const auto& d : pack_.at("datasets")) {
            if (!d.is_object() || !d.value("fields", nlohmann::ordered_json()).is_array() ||
                !d.value("rows", nlohmann::ordered_json()).is_array())
                return -1;
            for (const auto& f : d.at("fields")) {
                const auto name = f.is_object() ? f.find("name") : f.end();
                if (name == f.end() || !name->is_string() || name->get<std::string>().empty()) return -1;
            }
            for (const auto& row : d.at("rows"))
                if (!row.is_array() || row.size() != d.at("fields").size()) return -1;
        }

    } catch (const std::exception&) {
        return -1;
    }
    // A pack without datasets opens successfully with no current dataset: the row count is 0, and
    // looking up a field fails as not found.
    dataset_ = pack_.at("datasets").empty() ? -1 : 0;
    row_ = 0;
    note_names();
    return 0;
}

// Looks the number up by its address, so the argument must be the node inside pack_, as cell()
// returns it; a copy would not be found.
const std::string* Unpacker::written_text(const nlohmann::ordered_json& number) const
{
    auto it = float_texts_.find(&number);
    return it == float_texts_.end() ? nullptr : &it->second;
}

int Unpacker::GetDatasetCount() const { return pack_.is_object() ? static_cast<int>(pack_.at("datasets").size()) : 0; }

int Unpacker::SetCurrentDatasetByIndex(int index)
{
    if (index < 0 || index >= GetDatasetCount()) return -1;
    dataset_ = index;
    row_ = 0;
    // names_ belongs to the current dataset, so it has to be rebuilt whenever dataset_ changes;
    // otherwise FindColIndex would answer for the previous one.
    note_names();
    return 0;
}

int Unpacker::GetRowCount() const
{
    if (dataset_ < 0) return 0;
    return static_cast<int>(pack_.at("datasets").at(static_cast<size_t>(dataset_)).at("rows").size());
}

// Compares names exactly and takes the first match when a name occurs twice.
int Unpacker::FindColIndex(const std::string& name) const
{
    if (dataset_ < 0) return -1;
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return static_cast<int>(i);
    return -1;
}

void Unpacker::note_names()
{
    names_.clear();
    if (dataset_ < 0) return;
    for (const auto& field : pack_.at("datasets").at(static_cast<size_t>(dataset_)).at("fields")) {
        const auto name = field.is_object() ? field.find("name") : field.end();
        // An entry is added even for a field without a name, because the position in names_ is the
        // column number.
        names_.push_back(name != field.end() && name->is_string() ? name->get<std::string>() : std::string());
    }
}

// Finds the value of a field in the current row for all the getters. It throws when the field is
// unknown or the row number is outside the dataset, as in one without rows, and returns a
// reference so that written_text can recognise the node.
const nlohmann::ordered_json& Unpacker::cell(const std::string& name) const
{
    const int col = FindColIndex(name);
    if (col < 0) throw Error("没有字段：" + name);
    const auto& rows = pack_.at("datasets").at(static_cast<size_t>(dataset_)).at("rows");
    if (row_ < 0 || static_cast<size_t>(row_) >= rows.size()) throw Error("没有当前行");
    const auto& row = rows.at(static_cast<size_t>(row_));
    if (!row.is_array() || static_cast<size_t>(col) >= row.size()) throw Error("行中没有字段：" + name);
    return row.at(static_cast<size_t>(col));
}

std::string Unpacker::GetStr(const std::string& name) const
{
    const auto& v = cell(name);
    if (v.is_string()) return v.get<std::string>();
    // Tested before the signed case, because is_number_integer() is also true for unsigned values,
    // and one above 9223372036854775807 does not fit a long long.
    if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) {
        // an integer beyond 64 bits keeps its digits
        const std::string* written = written_text(v);
        if (written && is_integer_text(*written)) return *written;
        return float_repr(v.get<double>());
    }
    // A null reads as empty text here, while the other getters throw on it.
    if (v.is_null()) return {};
    throw Error("字段不是文本：" + name);
}

long long Unpacker::GetInt(const std::string& name) const
{
    const auto& v = cell(name);
    if (v.is_number_unsigned()) {
        if (v.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            throw OutOfRange("字段的值超出整数范围：" + name);
        return static_cast<long long>(v.get<unsigned long long>());
    }
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        const std::string* written = written_text(v);
        // a float that names a whole number the type holds; 2^63 and beyond, or any fraction, does not
        if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
            !(written && is_integer_text(*written)))
            return static_cast<long long>(d);
        throw OutOfRange("字段的值不是整数范围内的数：" + name);
    }
    throw Error("字段不是整数：" + name);
}

double Unpacker::GetDouble(const std::string& name) const
{
    const auto& v = cell(name);
    // Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 comes back
    // as 9007199254740992.
    if (v.is_number()) return v.get<double>();
    throw Error("字段不是数值：" + name);
}

char Unpacker::GetChar(const std::string& name) const
{
    const auto& v = cell(name);
    // The size is counted in bytes, so a Chinese character, three bytes in UTF-8, is refused just
    // like an empty text.
    if (v.is_string() && v.get<std::string>().size() == 1) return v.get<std::string>()[0];
    throw Error("字段不是字符：" + name);
}

// Takes the same four type names as Packer::AddValue and returns the value as text. The chosen
// getter still checks it, so a text in an "Int" field throws and is not passed through.
std::string Unpacker::GetByType(const std::string& type, const std::string& name) const
{
    if (type == "Str") return GetStr(name);
    if (type == "Int") return std::to_string(GetInt(name));
    if (type == "Double") return float_repr(GetDouble(name));
    if (type == "Char") return std::string(1, GetChar(name));
    throw Error("未知的字段类型：" + type);
}

}  // namespace tavrin::t2
