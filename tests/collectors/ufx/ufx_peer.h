#pragma once
// The stand-in trading platform (the ufx-standin program) on loopback for the UFX collector's
// tests: canned answers by function number, the requests it received, and a program root with
// the shipped interface formats and data dictionary and a t2sdk.ini pointing at the stand-in.
#include <gtest/gtest.h>

#include <QProcess>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "collectors/ufx/ufx_kind.h"
#include "support/temp_dir.h"

namespace tavrin::test {

// Function numbers of the shipped interface formats.
enum UFXFunction : int {
    ufx_heartbeat = 10000,
    ufx_login = 10001,
    ufx_stock_deal = 33001,
    ufx_futures_deal = 33002,
    ufx_option_deal = 33003,
    ufx_stock_hold = 31001,
    ufx_futures_hold = 31002,
    ufx_option_hold = 31003,
};

inline nlohmann::json ufx_dataset(const std::vector<std::pair<std::string, std::string>>& fields,
                                  const std::vector<nlohmann::json>& rows)
{
    nlohmann::json f = nlohmann::json::array();
    for (const auto& [name, type] : fields) f.push_back({{"name", name}, {"type", type}, {"width", 0}, {"scale", 0}});
    return {{"fields", f}, {"rows", rows}};
}

// A business answer: data set 0 with the result code and message, data set 1 with the rows.
inline nlohmann::json ufx_answer(const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::vector<nlohmann::json>& rows, int code = 0, const std::string& message = "")
{
    nlohmann::json sets = nlohmann::json::array();
    sets.push_back(ufx_dataset({{"ErrorCode", "Int"}, {"ErrorMsg", "Str"}}, {nlohmann::json::array({code, message})}));
    if (!fields.empty()) sets.push_back(ufx_dataset(fields, rows));
    return {{"error_no", 0}, {"error_info", ""}, {"content", {{"datasets", sets}}}};
}

inline nlohmann::json ufx_code(int code, const std::string& message = "") { return ufx_answer({}, {}, code, message); }

inline nlohmann::json ufx_login_answer(const std::string& token)
{
    return ufx_answer({{"user_token", "Str"}, {"version_no", "Str"}}, {nlohmann::json::array({token, "V1"})});
}

class UFXPeer {
public:
    TempDir dir{true};
    // "<function>": answer or list of answers (see tools/ufx-standin)
    nlohmann::json answers = nlohmann::json::object();

    UFXPeer()
    {
        const std::string shipped = std::string(TAVRIN_TEST_SOURCE_DIR) + "/../config/ufx/";
        for (const char* name : {"ufx_msg_format.json", "ufx_data_dict.json"})
            dir.write(std::string("config/ufx/") + name, read_all(shipped + name));
        answers[std::to_string(ufx_login)] = ufx_login_answer("TOKEN-1");
        answers[std::to_string(ufx_heartbeat)] = ufx_code(0);
    }
    ~UFXPeer()
    {
        standin_.kill();
        standin_.waitForFinished(5000);
    }

    // Starts the stand-in with the answers as they stand.
    void start()
    {
        dir.write("answers.json", answers.dump());
        standin_.start(QString::fromStdString(std::string(TAVRIN_TEST_BIN_DIR) + "/ufx-standin"),
                       {"127.0.0.1", "0", QString::fromStdString(dir.file("answers.json")),
                        QString::fromStdString(dir.file("requests.log"))});
        ASSERT_TRUE(standin_.waitForReadyRead(10000)) << standin_.readAllStandardError().toStdString();
        const std::string line = standin_.readLine().trimmed().toStdString();
        ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
        port = line.substr(line.rfind(':') + 1);
        dir.write("config/ufx/t2sdk.ini", "[connection]\nhost = 127.0.0.1\nport = " + port + "\n");
    }

    // Every request received so far.
    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> out;
        std::istringstream lines(read_all(dir.path() / "requests.log"));
        for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::vector<int> functions() const
    {
        std::vector<int> out;
        for (const auto& r : requests()) out.push_back(r.at("function").get<int>());
        return out;
    }
    // A request's packed row, field name to value, in packing order.
    static std::vector<std::pair<std::string, nlohmann::json>> row_of(const nlohmann::json& request)
    {
        std::vector<std::pair<std::string, nlohmann::json>> out;
        const auto& set = request.at("content").at("datasets").at(0);
        for (size_t i = 0; i < set.at("fields").size(); ++i)
            out.emplace_back(set.at("fields")[i].at("name").get<std::string>(), set.at("rows")[0][i]);
        return out;
    }

    std::string port;

private:
    QProcess standin_;
};

}  // namespace tavrin::test
