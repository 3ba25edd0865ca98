#pragma once
// The UFX message layer: one connection to the trading platform, requests packed from an
// interface's message format and named arguments, answers turned into titled rows with the
// data dictionary's texts.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collectors/ufx/t2sdk.h"
#include "util/exception.h"

namespace tavrin {

// One answer row: column title to value, in the out format's order.
using UFXRow = std::vector<std::pair<std::string, std::string>>;
// Request field name to value (as text), in packing order.
using UFXArgs = std::vector<std::pair<std::string, std::string>>;

// An argument whose value does not fit its field's type.
class UFXArgumentError : public Error {
public:
    using Error::Error;
};

// Debug forms of arguments and rows, with the secret values masked.
std::string ufx_args_text(const UFXArgs& args);
std::string ufx_rows_text(const std::vector<UFXRow>& rows);

class UFXApi {
public:
    // `conf_path`: the platform connection's configuration; loads the data dictionary.
    // `transport` makes the connection's transport (TCP when empty).
    explicit UFXApi(std::string conf_path, std::function<std::unique_ptr<t2::Transport>()> transport = {});

    bool connect();
    void close();
    bool connected() const { return connection_ != nullptr; }
    // One request: (result code, message); the answer's rows are appended to `rows` (result
    // codes 0 and 1). UFXArgumentError for an argument whose value does not fit its type.
    std::pair<int, std::string> interface(int func_no, const nlohmann::ordered_json& in_format, const UFXArgs& args,
                                          const nlohmann::ordered_json& out_format, std::vector<UFXRow>& rows);

    // The rows of an answer's content (a pack): data set 0 gives the result code and message,
    // data set 1 the rows, titled and translated through the data dictionary.
    std::pair<int, std::string> unpack_answer(const std::string& content, const nlohmann::ordered_json& out_format,
                                              std::vector<UFXRow>& rows) const;

    // The fields whose values never reach a log line.
    static bool is_secret(const std::string& field);

private:
    std::string conf_path_;
    std::function<std::unique_ptr<t2::Transport>()> transport_;
    std::unique_ptr<t2::Connection> connection_;
    t2::Callback callback_;
    nlohmann::json dict_ = nlohmann::json::object();
};

}  // namespace tavrin
