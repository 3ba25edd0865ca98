#pragma once
// Our own layer in place of the trading platform's T2 SDK, with the objects and operations the
// UFX collector uses: configuration, connection, packer, business message and unpacker. It
// speaks line-framed JSON over TCP: each message is one compact UTF-8 JSON object and a line
// feed. A request is {"handle", "function", "packet_type": 0, "content": <pack>}; an answer
// {"handle", "function", "packet_type": 1, "error_no", "error_info", "content": <pack or null>}.
// A pack is {"datasets": [{"fields": [{"name","type","width","scale"}...], "rows": [[...]...]}]}.
// The transport sits behind Transport, so that an adapter for the vendor's library can take
// its place.
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/exception.h"

namespace tavrin::t2 {

// Failure codes of this layer (the platform's own codes are positive or small negatives).
enum ErrorCode : int {
    ErrorConnect = -1001,  // the connection could not be opened
    ErrorNotConnected = -1002,
    ErrorSend = -1003,
    ErrorTimeout = -1004,  // no answer in time
    ErrorClosed = -1005,  // the peer closed the connection
    ErrorBadAnswer = -1006,  // an answer line that is not a message of the protocol
    ErrorConfig = -1007,  // the configuration names no host or port
};

class Config {
public:
    // Reads host and port of the [connection] section; 0 on success.
    int Load(const std::string& path);
    void Release() {}
    std::string host;
    int port = 0;
};

class Callback {
public:
    void InitInstance() {}
};

// One connection's byte stream, one line at a time.
class Transport {
public:
    virtual ~Transport() = default;
    // Error text on failure, nullopt on success.
    virtual std::optional<std::string> open(const std::string& host, int port, std::chrono::milliseconds timeout) = 0;
    virtual bool write_line(const std::string& line) = 0;
    // One line without its line feed; nullopt when none came before the deadline or the peer
    // closed (closed() tells which). Lines longer than the limit fail the connection.
    virtual std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline) = 0;
    virtual bool closed() const = 0;
    virtual void close() = 0;
};

// TCP through Qt, with TCP_NODELAY.
std::unique_ptr<Transport> make_tcp_transport();

class Packer {
public:
    void BeginPack();
    int AddField(const std::string& name, const std::string& type, int width, int scale);
    int AddStr(const std::string& value);
    int AddInt(long long value);
    int AddDouble(double value);
    int AddChar(char value);
    // Adds a value of the named type (Str, Int, Double, Char) given as text; false when the
    // text is not of that type or the type is unknown.
    bool AddValue(const std::string& type, const std::string& value);
    void EndPack();
    const std::string& GetPackBuf() const { return buffer_; }
    size_t GetPackLen() const { return buffer_.size(); }
    void FreeMem() { buffer_.clear(); }
    void Release() {}

private:
    nlohmann::json fields_ = nlohmann::json::array();
    nlohmann::json row_ = nlohmann::json::array();
    std::string buffer_;
};

class BizMessage {
public:
    void SetFunction(int function) { function_ = function; }
    void SetPacketType(int type) { packet_type_ = type; }
    void SetContent(const std::string& content) { content_ = content; }
    int GetFunction() const { return function_; }
    int GetErrorNo() const { return error_no_; }
    // The error text as GB2312 bytes.
    std::string GetErrorInfo() const;
    const std::string& GetContent() const { return content_; }
    void Release() {}

private:
    friend class Connection;
    int function_ = 0;
    int packet_type_ = 0;
    int error_no_ = 0;
    std::string error_info_;  // UTF-8
    std::string content_;  // the pack's JSON text; empty for none
};

class Connection {
public:
    explicit Connection(const Config& config, std::unique_ptr<Transport> transport = nullptr);
    int Create2BizMsg(Callback& callback);
    int Connect(int timeout_ms);
    std::string GetErrorMsg(int code) const;
    // A handle (positive), or a negative failure code.
    int SendBizMsg(const BizMessage& message);
    // (0, the answer) or (a failure code, nullptr).
    std::pair<int, std::unique_ptr<BizMessage>> RecvBizMsg(int handle, int timeout_ms);
    void Close();

private:
    std::string host_;
    int port_ = 0;
    std::unique_ptr<Transport> transport_;
    bool connected_ = false;
    int next_handle_ = 0;
    std::string last_error_;
};

// A number that the type it is read as cannot hold (an Int beyond 64 bits or with a fraction).
class OutOfRange : public Error {
public:
    using Error::Error;
};

class Unpacker {
public:
    // 0 on success; a negative code when the content is not a pack.
    int Open(const std::string& content);
    int GetDatasetCount() const;
    int SetCurrentDatasetByIndex(int index);
    int GetRowCount() const;
    void Next() { ++row_; }
    // The column's position, or -1.
    int FindColIndex(const std::string& name) const;
    // Values of the current row; Error when the column is missing or the value is not of the
    // type (a number read as text gives its decimal form, an integer all its digits);
    // OutOfRange for a number its type cannot hold.
    std::string GetStr(const std::string& name) const;
    long long GetInt(const std::string& name) const;
    double GetDouble(const std::string& name) const;
    char GetChar(const std::string& name) const;
    // The value read by the named type, as text (Int and Double in their decimal forms).
    std::string GetByType(const std::string& type, const std::string& name) const;
    void Release() {}

private:
    const nlohmann::ordered_json& cell(const std::string& name) const;
    void note_names();  // the current data set's field names
    // A number as the peer wrote it, when it is not a 64-bit integer (a float, or an integer
    // beyond 64 bits, whose digits a double would round).
    const std::string* written_text(const nlohmann::ordered_json& number) const;
    nlohmann::ordered_json pack_;
    std::unordered_map<const nlohmann::ordered_json*, std::string> float_texts_;
    std::vector<std::string> names_;
    int dataset_ = -1;
    int row_ = 0;
};

}  // namespace tavrin::t2
