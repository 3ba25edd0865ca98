// A stand-in for the trading platform, for the tests and the demo: it speaks the UFX layer's
// transport (one compact JSON object and a line feed per message) and answers each request
// from a file of canned answers, by function number.
// Usage: ufx-standin ADDRESS PORT ANSWERS.json [REQUESTS.log]
//   ANSWERS.json: {"<function>": <answer or list of answers>, ...}. An answer is
//   {"error_no": 0, "error_info": "", "content": <pack or null>} with, optionally,
//     "match": {"<request field>": <value>, ...}  used only for requests whose row has
//                                                  these values (compared as text),
//     "times": N                                  used at most N times,
//     "close": true                               closes the connection instead of answering,
//     "raw": "<text>"                             sends this line instead of an answer.
//   The first answer of the list that applies is sent; a request that none applies to gets
//   no answer (the client's wait runs out). PORT 0 picks a free port; the line
//   "listening on ADDRESS:PORT" on standard output tells which. REQUESTS.log gets every
//   request line as it came.
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

class Server : public QTcpServer {
public:
    Server(nlohmann::json answers, std::string log_path) : answers_(std::move(answers)), log_path_(std::move(log_path))
    {
        for (auto& [function, answer] : answers_.items())
            if (!answer.is_array()) answer = nlohmann::json::array({answer});
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        std::thread([this, descriptor] {
            try {
                serve(descriptor);
            } catch (const std::exception& e) {
                std::cerr << "connection ended: " << e.what() << std::endl;
            }
        }).detach();
    }

private:
    static std::string text_of(const nlohmann::json& value)
    {
        return value.is_string() ? value.get<std::string>() : value.dump();
    }

    // The request's first row, field name to value.
    static std::map<std::string, nlohmann::json> request_row(const nlohmann::json& request)
    {
        std::map<std::string, nlohmann::json> row;
        try {
            const auto& dataset = request.at("content").at("datasets").at(0);
            const auto& fields = dataset.at("fields");
            const auto& values = dataset.at("rows").at(0);
            for (size_t i = 0; i < fields.size() && i < values.size(); ++i)
                row[fields[i].at("name").get<std::string>()] = values[i];
        } catch (const std::exception&) {
            // a request without a row matches only answers without "match"
        }
        return row;
    }

    // The answer for a request, or null when none applies.
    nlohmann::json pick(const nlohmann::json& request)
    {
        const std::string function = std::to_string(request.value("function", 0));
        std::lock_guard lock(mutex_);
        if (!answers_.contains(function)) return nullptr;
        const auto row = request_row(request);
        for (auto& answer : answers_.at(function)) {
            if (answer.contains("times") && answer.at("times").get<int>() <= 0) continue;
            bool fits = true;
            if (answer.contains("match"))
                for (const auto& [field, value] : answer.at("match").items()) {
                    auto it = row.find(field);
                    fits = fits && it != row.end() && text_of(it->second) == text_of(value);
                }
            if (!fits) continue;
            if (answer.contains("times")) answer["times"] = answer.at("times").get<int>() - 1;
            return answer;
        }
        return nullptr;
    }

    void note(const std::string& line)
    {
        if (log_path_.empty()) return;
        std::lock_guard lock(mutex_);
        std::ofstream log(log_path_, std::ios::binary | std::ios::app);
        log << line << '\n';
    }

    void serve(qintptr descriptor)
    {
        QTcpSocket socket;
        if (!socket.setSocketDescriptor(descriptor)) return;
        std::string buffer;
        while (socket.state() == QAbstractSocket::ConnectedState) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(1000)) continue;
            buffer += socket.readAll().toStdString();
            if (buffer.size() > (size_t(64) << 20)) return;  // no line is that long
            for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                note(line);
                nlohmann::json request;
                try {
                    request = nlohmann::json::parse(line);
                } catch (const std::exception& e) {
                    std::cerr << "not a message: " << e.what() << std::endl;
                    continue;
                }
                nlohmann::json answer;
                try {
                    answer = pick(request);
                } catch (const std::exception& e) {
                    std::cerr << "unusable answer: " << e.what() << std::endl;
                }
                if (answer.is_null()) continue;
                if (answer.value("close", false)) {
                    socket.disconnectFromHost();
                    return;
                }
                std::string out;
                if (answer.contains("raw")) {
                    out = answer.at("raw").get<std::string>() + "\n";
                } else {
                    for (const char* key : {"match", "times"}) answer.erase(key);
                    answer["handle"] = request.value("handle", 0);
                    answer["function"] = request.value("function", 0);
                    answer["packet_type"] = 1;
                    if (!answer.contains("error_no")) answer["error_no"] = 0;
                    if (!answer.contains("error_info")) answer["error_info"] = "";
                    if (!answer.contains("content")) answer["content"] = nullptr;
                    out = answer.dump() + "\n";
                }
                socket.write(out.data(), static_cast<qint64>(out.size()));
                socket.waitForBytesWritten(6000);
            }
        }
    }

    nlohmann::json answers_;
    std::string log_path_;
    std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: ufx-standin ADDRESS PORT ANSWERS.json [REQUESTS.log]" << std::endl;
        return 2;
    }
    nlohmann::json answers;
    try {
        std::ifstream in(argv[3], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[3]);
        std::stringstream text;
        text << in.rdbuf();
        answers = nlohmann::json::parse(text.str());
        if (!answers.is_object()) throw std::runtime_error("the answers are not a JSON object");
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 2;
    }
    Server server(std::move(answers), argc == 5 ? argv[4] : "");
    if (!server.listen(QHostAddress(QString::fromLocal8Bit(argv[1])), static_cast<quint16>(std::atoi(argv[2])))) {
        std::cerr << "cannot listen on " << argv[1] << ":" << argv[2] << ": " << server.errorString().toStdString()
                  << std::endl;
        return 1;
    }
    std::cout << "listening on " << argv[1] << ":" << server.serverPort() << std::endl;
    return app.exec();
}
