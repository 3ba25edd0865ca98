// The UFX message layer against a stand-in platform on loopback that speaks the layer's
// line-framed JSON: packing, answers and their result codes, the data dictionary, time-outs.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "collectors/ufx/ufx_api.h"
#include "collectors/ufx/ufx_client.h"
#include "collectors/ufx/ufx_kind.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/fs.h"

using namespace tavrin;
using nlohmann::json;
using tavrin::test::LogCapture;
using tavrin::test::TempDir;

namespace {

// Answers each request line from `answers` by function number (the request's handle put in);
// a function without an answer gets none. Notes every request line.
class Platform {
public:
    // Fill this before the client connects, because the serving thread reads it without taking the
    // mutex.
    std::map<int, json> answers;
    // When set, each answer is preceded by one with handle -1 and null content. A client that took
    // the first line it received would report a missing pack, so this checks that answers are
    // matched by handle.
    bool other_handle_first = false;

    // Returns once the server listens. The system picks the port, and Peer needs the number for
    // its ini file directly after construction.
    Platform()
    {
        thread_ = std::thread([this] { serve(); });
        while (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The waits in serve() last 50 ms while idle, so it soon sees the flag. The join is required:
    // destroying a thread that is still joinable ends the program.
    ~Platform()
    {
        stop_ = true;
        thread_.join();
    }
    int port() const { return port_; }
    // Returns a copy made under the lock, since the serving thread may still be adding requests.
    std::vector<json> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Runs on its own thread and creates the server and sockets there, because Qt sockets belong
    // to the thread that made them. The blocking waitFor calls take the place of an event loop.
    // One client is served until it disconnects, then the next one is accepted.
    void serve()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port_ = server.serverPort();
        while (!stop_) {
            if (!server.waitForNewConnection(50)) continue;
            // The socket is declared after the server and so is deleted before it, which Qt allows
            // for a child object.
            std::unique_ptr<QTcpSocket> s(server.nextPendingConnection());
            std::string buffer;
            while (!stop_ && s->state() == QAbstractSocket::ConnectedState) {
                // Bytes that have already arrived are read at once; waiting for a new signal first
                // would delay them.
                if (s->bytesAvailable() == 0 && !s->waitForReadyRead(50)) continue;
                buffer += s->readAll().toStdString();
                // One read may bring half a line or several lines. Complete lines are taken off
                // the front and the rest stays in the buffer for the next read.
                for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
                    const json request = json::parse(buffer.substr(0, end));
                    buffer.erase(0, end + 1);
                    {
                        // The request is noted before its answer is written, so a test that has
                        // received an answer will find the request in requests(). The lock is
                        // released before the slow part.
                        std::lock_guard lock(mutex_);
                        requests_.push_back(request);
                    }
                    auto it = answers.find(request.at("function").get<int>());
                    // Silence is deliberate here: it is how a test gets a time-out.
                    if (it == answers.end()) continue;
                    json answer = it->second;
                    // Handle and function are copied from the request, so one stored answer can
                    // serve any number of calls.
                    answer["handle"] = request.at("handle");
                    answer["function"] = request.at("function");
                    answer["packet_type"] = 1;
                    std::string out;
                    if (other_handle_first) {
                        json other = answer;
                        other["handle"] = -1;
                        other["content"] = nullptr;
                        out += other.dump() + "\n";
                    }
                    out += answer.dump() + "\n";
                    // "<<raw:TEXT>>" stands for TEXT written as it is (a number no double holds)
                    for (size_t at; (at = out.find("\"<<raw:")) != std::string::npos;) {
                        // The opening mark including its quote is 7 characters long and the
                        // closing one 3. In "<<raw:12>>" at position 0, close is 9, so the 12
                        // characters are replaced by the two at position 7, leaving a bare 12
                        // without quotes.
                        const size_t close = out.find(">>\"", at);
                        out.replace(at, close + 3 - at, out.substr(at + 7, close - at - 7));
                    }
                    s->write(out.data(), static_cast<qint64>(out.size()));
                    // No event loop runs on this thread, so the bytes are sent out by this wait.
                    s->waitForBytesWritten(1000);
                }
            }
        }
    }
    // Declared before the members that serve() uses, so it must be started in the constructor
    // body, when they are all initialised, and not in an initialiser.
    std::thread thread_;
    // Zero means that the server is not listening yet; the constructor polls for the change.
    std::atomic<int> port_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<json> requests_;
};

json pack(std::vector<json> datasets) { return {{"datasets", datasets}}; }
// Describes a table as the platform sends it: rows are plain arrays whose values belong to the
// fields by position.
json dataset(std::vector<std::pair<std::string, std::string>> fields, std::vector<json> rows)
{
    json f = json::array();
    for (const auto& [name, type] : fields) f.push_back({{"name", name}, {"type", type}, {"width", 0}, {"scale", 0}});
    return {{"fields", f}, {"rows", rows}};
}
// A successful answer has two datasets, first the result code with its message, then the data. The
// data fields stand in another order than in out_format, so that a test can tell which order the
// client follows.
json ok_answer(std::vector<json> rows)
{
    return {{"error_no", 0},
            {"error_info", ""},
            {"content",
             pack({dataset({{"ErrorCode", "Int"}, {"ErrorMsg", "Str"}}, {json::array({0, ""})}),
                   dataset({{"fund_code", "Str"}, {"entrust_direction", "Str"}, {"deal_amount", "Int"}}, rows)})}};
}

// Ordered JSON keeps the order of the text, while plain json would sort the keys. The types matter
// too: request_num is given as text and must be sent as an Int.
const nlohmann::ordered_json in_format = nlohmann::ordered_json::parse(
    R"({"operator_no": {"type": "Str", "width": 16, "scale": 0}, "password": {"type": "Str", "width": 32, "scale": 0},
        "request_num": {"type": "Int", "width": 8, "scale": 0}})");
// The order here sets the order of columns in the result. missing_field appears in no answer,
// which shows that an absent field gives no column.
const nlohmann::ordered_json out_format = nlohmann::ordered_json::parse(
    R"({"deal_amount": {"type": "Int", "description": "成交数量"}, "fund_code": {"type": "Str", "description": "产品代码"},
        "missing_field": {"type": "Str", "description": "缺失"}, "entrust_direction": {"type": "Str", "description": "委托方向"}})");

struct Peer {
    // The true makes this folder the application root, so that relative paths such as
    // config/ufx/t2sdk.ini are found in it.
    TempDir dir{true};
    Platform platform;
    Peer()
    {
        dir.write("config/ufx/t2sdk.ini",
                  "[connection]\nhost = 127.0.0.1\nport = " + std::to_string(platform.port()) + "\n");
        // deal_amount is read as a number: its entry never applies
        dir.write("config/ufx/ufx_data_dict.json",
                  R"({"entrust_direction": {"1": "买入", "2": "卖出"}, "deal_amount": {"100": "一百"}})");
    }
};

}  // namespace

TEST(UFXApi, RequestsArePackedInArgumentOrderAndAnswersTitledInFormatOrder)
{
    Peer s;
    // Direction "1" has a dictionary entry and "3" has none, so the two rows show both outcomes of
    // the translation.
    s.platform.answers[91001] = ok_answer({json::array({"F1", "1", 100}), json::array({"F2", "3", 200})});
    LogCapture logs;
    UFXApi api("config/ufx/t2sdk.ini");
    ASSERT_TRUE(api.connect());
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "加载UFX数据字典成功！"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "Connect success"));
    std::vector<UFXRow> rows;
    const auto [code, message] =
        api.interface(91001, in_format,
                      {{"request_num", "10000"}, {"unknown", "x"}, {"operator_no", "op1"}, {"password", "Ufx-pass-1"}},
                      out_format, rows);
    EXPECT_EQ(code, 0);
    // Columns follow out_format, not the answer: the amount comes first although it is sent last.
    // "1" is translated to 买入, while "3" has no entry and stays as it is.
    EXPECT_EQ(rows, (std::vector<UFXRow>{{{"成交数量", "100"}, {"产品代码", "F1"}, {"委托方向", "买入"}},
                                         {{"成交数量", "200"}, {"产品代码", "F2"}, {"委托方向", "3"}}}));
    // An argument that in_format does not know is logged and left out, and the call still goes
    // through.
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "参数未识别:unknown"));
    const auto requests = s.platform.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("packet_type"), 0);
    // Fields follow the order of the arguments, not of in_format, and "10000" has become a number.
    // The keys inside each field are sorted because plain json sorts them.
    EXPECT_EQ(
        requests[0].at("content").dump(),
        R"({"datasets":[{"fields":[{"name":"request_num","scale":0,"type":"Int","width":8},)"
        R"({"name":"operator_no","scale":0,"type":"Str","width":16},{"name":"password","scale":0,"type":"Str","width":32}],)"
        R"("rows":[[10000,"op1","Ufx-pass-1"]]}]})");
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("Ufx-pass-1"), std::string::npos) << r.message;
    // Text that cannot be converted to an Int throws instead of giving a result code, so callers
    // must be ready for an exception as well.
    EXPECT_THROW(api.interface(91001, in_format, {{"request_num", "ten"}}, out_format, rows), std::exception);
}

TEST(UFXApi, ResultCodesProtocolErrorsAndEmptyAnswers)
{
    Peer s;
    // Just the result dataset, without a message and without data: a success that is reported as
    // an empty result set.
    s.platform.answers[1] = {{"error_no", 0}, {"content", pack({dataset({{"ErrorCode", "Int"}}, {json::array({0})})})}};
    s.platform.answers[2] = {
        {"error_no", 0},
        {"content", pack({dataset({{"ErrorCode", "Int"}, {"ErrorMsg", "Str"}}, {json::array({101, "流量超限"})})})}};
    // Here error_no itself is set, so the call fails at protocol level and the null content must
    // not be looked at.
    s.platform.answers[3] = {{"error_no", 7}, {"error_info", "功能号不存在"}, {"content", nullptr}};
    s.platform.answers[4] = ok_answer({json::array({"F1", "2", 1})});
    s.platform.answers[5] = ok_answer({json::array({"F1", "2", 1}), json::array({"F2", "1", 2})});
    // Code 1 is returned to the caller as it is, but the two rows are still delivered; a code such
    // as 101 delivers none.
    s.platform.answers[5]["content"]["datasets"][0]["rows"] = json::array({json::array({1, "还有数据"})});
    s.platform.answers[6] = {{"error_no", 0}, {"content", {{"datasets", 3}}}};
    // Applies to all six calls, so each of them has to pass over a foreign answer first.
    s.platform.other_handle_first = true;
    UFXApi api("config/ufx/t2sdk.ini");
    ASSERT_TRUE(api.connect());
    struct Case {
        int function;
        int code;
        const char* message;
        size_t rows;
    } cases[] = {{1, 0, "结果集为空", 0},   {2, 101, "流量超限", 0},
                 {3, 7, "功能号不存在", 0}, {4, 0, "", 1},
                 {5, 1, "还有数据", 2},     {6, t2::ErrorBadAnswer, "应答格式错误：内容不是数据包", 0}};
    for (const auto& c : cases) {
        std::vector<UFXRow> rows;
        LogCapture logs;
        const auto [code, message] = api.interface(c.function, in_format, {{"operator_no", "op1"}}, out_format, rows);
        EXPECT_EQ(code, c.code) << c.function;
        EXPECT_EQ(message, c.message) << c.function;
        EXPECT_EQ(rows.size(), c.rows) << c.function;
        // A result code from the data is logged as an error, while a protocol error is logged at
        // debug level.
        if (c.code == 101) {
            EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "错误的消息，错误码：101，错误信息：流量超限"));
        }
        if (c.code == 7) {
            EXPECT_TRUE(
                logs.contains(log4cplus::DEBUG_LOG_LEVEL, "[Proto Error], Error No: 7, Error Info: 功能号不存在"));
        }
    }
}

TEST(UFXApi, AnAnswerThatIsNotWellFormedIsAProtocolErrorNeverNoData)
{
    Peer s;
    // Swaps the data table of a good answer. The result code stays 0, so nothing but the malformed
    // table can cause the failure.
    auto with_rows = [](json fields, json rows) {
        json answer = ok_answer({});
        answer["content"]["datasets"][1]["fields"] = std::move(fields);
        answer["content"]["datasets"][1]["rows"] = std::move(rows);
        return answer;
    };
    // The regular field list, so that a case can change one part and keep the rest valid.
    const json three =
        dataset({{"fund_code", "Str"}, {"entrust_direction", "Str"}, {"deal_amount", "Int"}}, {})["fields"];
    // The type says Int but the value may be anything, because the client has to check the value
    // itself and not the declared type.
    auto code_answer = [](json code) {
        return json{{"error_no", 0}, {"content", pack({dataset({{"ErrorCode", "Int"}}, {json::array({code})})})}};
    };
    struct Case {
        const char* what;
        json answer;
        std::string message;
    };
    // Each entry might pass for an empty or successful answer if it were read leniently. An
    // ErrorCode of 0.5 cut to an integer would be 0, a success. 9223372036854775808 is one more
    // than the largest signed 64-bit value, so a plain conversion would turn it negative.
    const std::vector<Case> cases = {
        {"content missing", {{"error_no", 0}}, "应答格式错误：没有数据包"},
        {"content null", {{"error_no", 0}, {"content", nullptr}}, "应答格式错误：没有数据包"},
        {"a field without a name",
         with_rows(json::array({{{"type", "Str"}}, three[1], three[2]}), json::array({json::array({"F1", "1", 1})})),
         "应答格式错误：内容不是数据包"},
        {"rows without fields", with_rows(three, json::array({json::array()})), "应答格式错误：内容不是数据包"},
        {"an ErrorCode of text", code_answer("abc"), "应答格式错误：ErrorCode不是整数"},
        {"an ErrorCode of null", code_answer(nullptr), "应答格式错误：ErrorCode不是整数"},
        {"an ErrorCode with a fraction", code_answer(0.5), "应答格式错误：ErrorCode不是整数"},
        {"an Int beyond 64 bits", with_rows(three, json::array({json::array({"F1", "1", 1e308})})),
         "应答格式错误：字段的值不是整数范围内的数：deal_amount"},
        {"an Int of 2^63", with_rows(three, json::array({json::array({"F1", "1", 9223372036854775808ULL})})),
         "应答格式错误：字段的值超出整数范围：deal_amount"},
    };
    // Cases get the function numbers 101, 102 and so on. The counter is set back to 100 before the
    // calls, so both loops must go through the cases in the same order.
    int function = 100;
    for (const auto& c : cases) s.platform.answers[++function] = c.answer;
    UFXApi api("config/ufx/t2sdk.ini");
    ASSERT_TRUE(api.connect());
    function = 100;
    for (const auto& c : cases) {
        // Starts with a row already present, which shows that a refused answer neither adds to the
        // caller's rows nor clears them.
        std::vector<UFXRow> rows = {{{"earlier", "row"}}};
        LogCapture logs;
        const auto [code, message] = api.interface(++function, in_format, {{"operator_no", "op1"}}, out_format, rows);
        EXPECT_EQ(code, t2::ErrorBadAnswer) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        EXPECT_EQ(rows.size(), 1u) << c.what;  // nothing of the answer is added
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL,
                                  "[Connect Error], Error Code: -1006, Error Message: " + c.message))
            << c.what;
    }
}

TEST(UFXApi, IntegersOfAnyLengthAreWrittenAsTheirDigits)
{
    Peer s;
    // Numbers placed in text fields. The raw marks put more digits on the wire than 64 bits hold,
    // where reading them as a double would lose digits; 18446744073709551615 is the largest
    // unsigned 64-bit value and needs no mark.
    json answer = ok_answer({json::array({"<<raw:123456789012345678901234567890>>", "1", 7}),
                             json::array({18446744073709551615ULL, "<<raw:-98765432109876543210>>", 8})});
    s.platform.answers[1] = answer;
    UFXApi api("config/ufx/t2sdk.ini");
    ASSERT_TRUE(api.connect());
    std::vector<UFXRow> rows;
    const auto [code, message] = api.interface(1, in_format, {{"operator_no", "op1"}}, out_format, rows);
    ASSERT_EQ(code, 0) << message;
    ASSERT_EQ(rows.size(), 2u);
    // Index 1 is the fund code and index 2 the direction, following out_format, where the amount
    // comes first.
    EXPECT_EQ(rows[0][1], (std::pair<std::string, std::string>{"产品代码", "123456789012345678901234567890"}));
    EXPECT_EQ(rows[1][1], (std::pair<std::string, std::string>{"产品代码", "18446744073709551615"}));
    EXPECT_EQ(rows[1][2], (std::pair<std::string, std::string>{"委托方向", "-98765432109876543210"}));
}

TEST(UFXApi, ARefusedConnectionAndASilentPlatformAreFailuresWithTheirCodes)
{
    Peer s;
    {
        // Takes over as application root until the block ends. It has no dictionary file, which is
        // logged but does not keep the UFXApi from being built.
        TempDir other(true);
        other.write("config/ufx/t2sdk.ini", "[connection]\nhost = 127.0.0.1\nport = 1\n");
        LogCapture logs;
        UFXApi api("config/ufx/t2sdk.ini");
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL,
                                  "加载ufx数据字典失败：" + other.file("config/ufx/ufx_data_dict.json")));
        EXPECT_FALSE(api.connect());
        const auto errors = logs.messages(log4cplus::ERROR_LOG_LEVEL);
        // The dictionary error comes first, so the refused connection is the second entry.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[1].rfind("Connect failed, error_code: -1001, error_msg: 127.0.0.1:1：", 0), 0u) << errors[1];
    }
    // The root has to be set back by hand, since the folder that replaced it is gone.
    set_app_root(s.dir.path());
    UFXApi api("config/ufx/t2sdk.ini");
    ASSERT_TRUE(api.connect());
    std::vector<UFXRow> rows;
    LogCapture logs;
    // The platform has no answer for 404 and stays silent, so the call returns after its time
    // limit with a code instead of hanging.
    const auto [code, message] = api.interface(404, in_format, {}, out_format, rows);  // no answer comes
    EXPECT_EQ(code, t2::ErrorTimeout);
    EXPECT_EQ(message, "接收应答超时");
    EXPECT_TRUE(
        logs.contains(log4cplus::ERROR_LOG_LEVEL, "[Connect Error], Error Code: -1004, Error Message: 接收应答超时"));
}

TEST(T2Unpacker, ReadsByTypeAndRefusesWhatIsNotAPack)
{
    t2::Unpacker u;
    // Open gives 0 for success. The three refusals go one level deeper each time: no JSON,
    // datasets that are no list, rows that are no list.
    EXPECT_NE(u.Open("not json"), 0);
    EXPECT_NE(u.Open(R"({"datasets": 3})"), 0);
    EXPECT_NE(u.Open(R"({"datasets": [{"fields": [], "rows": 1}]})"), 0);
    ASSERT_EQ(
        u.Open(pack({dataset({{"n", "Int"}, {"d", "Double"}, {"s", "Str"}}, {json::array({5, 1.5, "x"})})}).dump()), 0);
    EXPECT_EQ(u.GetDatasetCount(), 1);
    EXPECT_EQ(u.GetRowCount(), 1);
    EXPECT_EQ(u.FindColIndex("missing"), -1);
    // An Int can be read as text, but the reverse is refused: GetInt throws for a Double and for a
    // Str instead of cutting or guessing.
    EXPECT_EQ(u.GetStr("n"), "5");
    EXPECT_EQ(u.GetInt("n"), 5);
    EXPECT_THROW(u.GetInt("d"), std::exception);
    EXPECT_THROW(u.GetInt("s"), std::exception);
    EXPECT_EQ(u.GetByType("Double", "d"), "1.5");
    // There is a single dataset, so index 2 is out of range and gives -1.
    EXPECT_EQ(u.SetCurrentDatasetByIndex(2), -1);
}

TEST(UFXStandIn, TheProgramAnswersFromItsFileOfCannedAnswers)
{
    TempDir dir(true);
    // Answers are keyed by the function number as text, as in the file that the program is given
    // on its command line.
    dir.write("answers.json", json({{"91001", ok_answer({json::array({"F9", "2", 7})})}}).dump());
    // Must exist before the UFXApi below is built, because its constructor loads the dictionary.
    dir.write("config/ufx/ufx_data_dict.json", R"({"entrust_direction": {"2": "卖出"}})");
    QProcess standin;
    // Port 0 lets the program take a free port, so parallel test runs do not collide. Its first
    // output line tells which one it got.
    standin.start(QString::fromStdString(std::string(TAVRIN_TEST_BIN_DIR) + "/ufx-standin"),
                  {"127.0.0.1", "0", QString::fromStdString(dir.file("answers.json"))});
    ASSERT_TRUE(standin.waitForReadyRead(10000)) << standin.readAllStandardError().toStdString();
    const std::string line = standin.readLine().trimmed().toStdString();
    ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    // The port is whatever follows the last colon of that line; the connection file can be written
    // only now.
    dir.write("config/ufx/t2sdk.ini",
              "[connection]\nhost = 127.0.0.1\nport = " + line.substr(line.rfind(':') + 1) + "\n");
    UFXApi api("config/ufx/t2sdk.ini");
    ASSERT_TRUE(api.connect());
    std::vector<UFXRow> rows;
    const auto [code, message] = api.interface(91001, in_format, {{"operator_no", "op1"}}, out_format, rows);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rows, (std::vector<UFXRow>{{{"成交数量", "7"}, {"产品代码", "F9"}, {"委托方向", "卖出"}}}));
    api.close();
    // Waiting after the kill lets the process end before the QProcess object is destroyed.
    standin.kill();
    standin.waitForFinished(5000);
}

// 65 << 20 is 68157440 characters, above the limit of 67108864 bytes. The client gives up the
// connection, since the rest of such a line could not be told from the next answer.
TEST(UFXApi, AnAnswerLineBeyondTheLimitEndsTheConnection)
{
    Peer s;
    // one answer line of more than 64 MiB
    s.platform.answers[7] = ok_answer({json::array({std::string(size_t(65) << 20, 'x'), "1", 1})});
    // A good answer waits for function 8, so the failure of the second call can come only from the
    // lost connection.
    s.platform.answers[8] = ok_answer({json::array({"F1", "1", 1})});
    UFXApi api("config/ufx/t2sdk.ini");
    ASSERT_TRUE(api.connect());
    std::vector<UFXRow> rows;
    EXPECT_EQ(api.interface(7, in_format, {}, out_format, rows).first, t2::ErrorClosed);
    EXPECT_TRUE(rows.empty());
    // The code differs from the first call: the close is reported once, and later calls find no
    // connection.
    EXPECT_EQ(api.interface(8, in_format, {}, out_format, rows).first, t2::ErrorNotConnected);
}

TEST(UFXClient, AnInterfaceTheFormatsLackOrGiveBrokenIsAnErrorWithoutARequest)
{
    TempDir dir(true);
    LogCapture logs;
    UFXClient client;  // no format file: no formats
    // A missing format file leaves a usable object without formats, so the caller has to ask
    // has_msg_format() before it relies on them.
    EXPECT_FALSE(client.has_msg_format());
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL,
                              "读取消息配置[" + dir.file("config/ufx/ufx_msg_format.json") + "]错误！"));
    // All three keys are present, but func_no is text instead of a number, which counts as a
    // broken entry.
    client.msg_format =
        nlohmann::ordered_json::parse(R"({"func_broken": {"func_no": "12", "in_format": {}, "out_format": {}}})");
    // Both failures give an empty result and an error line without throwing. The client was never
    // connected, so they are found before any request.
    EXPECT_TRUE(client.call("func_missing").empty());
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "不支持的接口类型：func_missing"));
    EXPECT_TRUE(client.call("func_broken").empty());
    EXPECT_TRUE(
        logs.contains(log4cplus::ERROR_LOG_LEVEL, "消息配置错误：接口func_broken缺少func_no、in_format或out_format"));
    // Valid JSON, but a list and not an object of interfaces, so loading reports failure.
    dir.write("config/ufx/ufx_msg_format.json", "[1, 2]");
    EXPECT_FALSE(client.load_msg_format());
}
