#include "collectors/ufx/ufx_api.h"

#include <limits>

#include "collectors/ufx/ufx_kind.h"
#include "util/codec.h"
#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {

constexpr int connect_timeout_ms = 3000;
constexpr int answer_timeout_ms = 6000;

}  // namespace

std::string ufx_args_text(const UFXArgs& args)
{
    std::vector<std::string> parts;
    for (const auto& [name, value] : args) parts.push_back(name + "=" + (UFXApi::is_secret(name) ? "******" : value));
    return "{" + join(parts, ", ") + "}";
}

std::string ufx_rows_text(const std::vector<UFXRow>& rows)
{
    std::vector<std::string> parts;
    for (const auto& row : rows) parts.push_back(ufx_args_text(row));
    return "[" + join(parts, ", ") + "]";
}

bool UFXApi::is_secret(const std::string& field)
{
    const std::string f = to_lower(field);
    return f.find("password") != std::string::npos || f == "user_token" || field == "令牌号";
}

UFXApi::UFXApi(std::string conf_path, std::function<std::unique_ptr<t2::Transport>()> transport)
    : conf_path_(std::move(conf_path)), transport_(std::move(transport))
{
    const std::string path = app_file(ufx_data_dict);
    try {
        auto dict = nlohmann::json::parse(read_file(path));
        if (!dict.is_object()) throw Error("不是JSON对象");
        dict_ = std::move(dict);
        TLOG_INFO("加载UFX数据字典成功！");
    } catch (const std::exception& e) {
        TLOG_ERROR(format("加载ufx数据字典失败：{}", path));
        TLOG_DEBUG(make_exception_str(e));
        dict_ = nlohmann::json::object();
    }
}

bool UFXApi::connect()
{
    t2::Config config;
    config.Load(app_file(conf_path_));
    connection_ = std::make_unique<t2::Connection>(config, transport_ ? transport_() : nullptr);
    config.Release();
    callback_.InitInstance();
    int code = connection_->Create2BizMsg(callback_);
    if (code != 0) {
        TLOG_ERROR(format("Connect creat failed, error_code: {}, error_msg: {}", code, connection_->GetErrorMsg(code)));
        connection_.reset();
        return false;
    }
    code = connection_->Connect(connect_timeout_ms);
    if (code != 0) {
        TLOG_ERROR(format("Connect failed, error_code: {}, error_msg: {}", code, connection_->GetErrorMsg(code)));
        connection_.reset();
        return false;
    }
    TLOG_INFO("Connect success");
    return true;
}

void UFXApi::close()
{
    if (connection_) connection_->Close();
    connection_.reset();
}

std::pair<int, std::string> UFXApi::interface(int func_no, const nlohmann::ordered_json& in_format, const UFXArgs& args,
                                              const nlohmann::ordered_json& out_format, std::vector<UFXRow>& rows)
{
    TLOG_DEBUG(format("function: {}, in_format: {}, out_format: {}, args: {}", func_no, in_format.dump(),
                      out_format.dump(), ufx_args_text(args)));
    if (!connection_) return {t2::ErrorNotConnected, "未连接"};
    t2::Packer packer;
    packer.BeginPack();
    std::vector<const std::pair<std::string, std::string>*> packed;
    for (const auto& arg : args) {
        if (!in_format.contains(arg.first)) {
            TLOG_ERROR(format("参数未识别:{}", arg.first));
            continue;
        }
        const auto& f = in_format.at(arg.first);
        packer.AddField(arg.first, f.value("type", std::string("Str")), f.value("width", 0), f.value("scale", 0));
        packed.push_back(&arg);
    }
    for (const auto* arg : packed) {
        const std::string type = in_format.at(arg->first).value("type", std::string("Str"));
        if (!packer.AddValue(type, arg->second))
            throw UFXArgumentError(
                format("参数[{}]的值不是{}类型：{}", arg->first, type, is_secret(arg->first) ? "******" : arg->second));
    }
    packer.EndPack();

    t2::BizMessage request;
    request.SetFunction(func_no);
    request.SetPacketType(0);
    request.SetContent(packer.GetPackBuf());
    const int handle = connection_->SendBizMsg(request);
    int code = handle;
    std::unique_ptr<t2::BizMessage> answer;
    if (handle > 0) std::tie(code, answer) = connection_->RecvBizMsg(handle, answer_timeout_ms);
    if (code != 0 || !answer) {
        const std::string message = connection_->GetErrorMsg(code);
        TLOG_ERROR(format("[Connect Error], Error Code: {}, Error Message: {}", code, message));
        return {code, message};
    }
    if (answer->GetErrorNo() != 0) {
        const std::string message = decode_text(answer->GetErrorInfo(), "GB2312", false);
        TLOG_DEBUG(format("[Proto Error], Error No: {}, Error Info: {}", answer->GetErrorNo(), message));
        return {answer->GetErrorNo(), message};
    }

    if (answer->GetContent().empty()) {
        // an answer without its pack is no answer: never "no data"
        const std::string message = "应答格式错误：没有数据包";
        TLOG_ERROR(format("[Connect Error], Error Code: {}, Error Message: {}", int(t2::ErrorBadAnswer), message));
        return {t2::ErrorBadAnswer, message};
    }
    return unpack_answer(answer->GetContent(), out_format, rows);
}

std::pair<int, std::string> UFXApi::unpack_answer(const std::string& content, const nlohmann::ordered_json& out_format,
                                                  std::vector<UFXRow>& rows) const
{
    t2::Unpacker unpacker;
    if (unpacker.Open(content) != 0) {
        const std::string message = "应答格式错误：内容不是数据包";
        TLOG_ERROR(format("[Connect Error], Error Code: {}, Error Message: {}", int(t2::ErrorBadAnswer), message));
        return {t2::ErrorBadAnswer, message};
    }
    auto bad_answer = [](const std::string& why) {
        const std::string message = "应答格式错误：" + why;
        TLOG_ERROR(format("[Connect Error], Error Code: {}, Error Message: {}", int(t2::ErrorBadAnswer), message));
        return std::pair<int, std::string>{t2::ErrorBadAnswer, message};
    };
    int result = 0;
    std::string message;
    if (unpacker.GetDatasetCount() > 0) {
        unpacker.SetCurrentDatasetByIndex(0);
        if (unpacker.GetRowCount() > 0 && unpacker.FindColIndex("ErrorCode") >= 0) {
            // a code that is not an integer is not taken as success
            try {
                if (unpacker.GetByType("Str", "ErrorCode").find_first_not_of("-0123456789") != std::string::npos)
                    return bad_answer("ErrorCode不是整数");
                const long long code = unpacker.GetInt("ErrorCode");
                if (code < std::numeric_limits<int>::min() || code > std::numeric_limits<int>::max())
                    return bad_answer("ErrorCode不是整数");
                result = static_cast<int>(code);
            } catch (const std::exception& e) {
                TLOG_DEBUG(make_exception_str(e));
                return bad_answer("ErrorCode不是整数");
            }
        }
    }
    if (result != 0) {
        try {
            message = unpacker.GetStr("ErrorMsg");
        } catch (const std::exception&) {}
    }
    // 1 answers like 0, with its rows
    if (result != 0 && result != 1) {
        TLOG_ERROR(format("错误的消息，错误码：{}，错误信息：{}", result, message));
        return {result, message};
    }
    if (unpacker.GetDatasetCount() <= 1) return {result, "结果集为空"};
    unpacker.SetCurrentDatasetByIndex(1);

    // what each present column of the out format needs, found once for all rows
    struct Column {
        std::string field, type, title;
        const nlohmann::json* dict = nullptr;
    };
    std::vector<Column> columns;
    for (const auto& [field, spec] : out_format.items()) {
        if (unpacker.FindColIndex(field) < 0) continue;
        Column column{field, spec.value("type", std::string("Str")), spec.value("description", field)};
        // only a value read as text is looked up: a number stays the number it is
        auto entry = dict_.find(field);
        const bool text = column.type == "Str" || column.type == "Char";
        if (text && entry != dict_.end() && entry->is_object()) column.dict = &*entry;
        columns.push_back(std::move(column));
    }
    const int count = unpacker.GetRowCount();
    std::vector<UFXRow> read;
    read.reserve(static_cast<size_t>(count));
    for (int r = 0; r < count; ++r, unpacker.Next()) {
        UFXRow row;
        row.reserve(columns.size());
        for (const auto& column : columns) {
            try {
                std::string value = unpacker.GetByType(column.type, column.field);
                if (column.dict) {
                    auto text = column.dict->find(value);
                    if (text != column.dict->end() && text->is_string()) value = text->get<std::string>();
                }
                row.emplace_back(column.title, std::move(value));
            } catch (const t2::OutOfRange& e) {
                // a number its type cannot hold would be written wrong: the answer is refused
                return bad_answer(e.what());
            } catch (const std::exception& e) {
                TLOG_ERROR("unpack failure");
                TLOG_DEBUG(make_exception_str(e));
            }
        }
        read.push_back(std::move(row));
    }
    rows.insert(rows.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return {result, message};
}

}  // namespace tavrin
