// A stand-in for the trading platform, for the tests and the demo: it speaks the UFX layer's
// transport (one compact JSON object and a line feed per message) and answers each request
// from a file of canned answers, by function number.
// Usage: ufx-standin ADDRESS PORT ANSWERS.json
//   ANSWERS.json: {"<function>": {"error_no": 0, "error_info": "", "content": <pack or null>}, ...}
//   A function without an answer gets none (the client's wait runs out). PORT 0 picks a free
//   port; the line "listening on ADDRESS:PORT" on standard output tells which.
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

class Server : public QTcpServer {
public:
    explicit Server(nlohmann::json answers) : answers_(std::move(answers)) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        std::thread([this, descriptor] { serve(descriptor); }).detach();
    }

private:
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
                nlohmann::json request;
                try {
                    request = nlohmann::json::parse(line);
                } catch (const std::exception& e) {
                    std::cerr << "not a message: " << e.what() << std::endl;
                    continue;
                }
                const std::string function = std::to_string(request.value("function", 0));
                if (!answers_.contains(function)) continue;
                nlohmann::json answer = answers_.at(function);
                answer["handle"] = request.value("handle", 0);
                answer["function"] = request.value("function", 0);
                answer["packet_type"] = 1;
                if (!answer.contains("error_no")) answer["error_no"] = 0;
                if (!answer.contains("error_info")) answer["error_info"] = "";
                if (!answer.contains("content")) answer["content"] = nullptr;
                const std::string out = answer.dump() + "\n";
                socket.write(out.data(), static_cast<qint64>(out.size()));
                socket.waitForBytesWritten(6000);
            }
        }
    }
    nlohmann::json answers_;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::cerr << "usage: ufx-standin ADDRESS PORT ANSWERS.json" << std::endl;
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
    Server server(std::move(answers));
    if (!server.listen(QHostAddress(QString::fromLocal8Bit(argv[1])), static_cast<quint16>(std::atoi(argv[2])))) {
        std::cerr << "cannot listen on " << argv[1] << ":" << argv[2] << ": " << server.errorString().toStdString() << std::endl;
        return 1;
    }
    std::cout << "listening on " << argv[1] << ":" << server.serverPort() << std::endl;
    return app.exec();
}
