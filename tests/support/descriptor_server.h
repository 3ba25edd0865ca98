#pragma once
// A server for the tests' stand-ins that hands each accepted connection's descriptor over
// instead of a socket, so that each connection's socket can live in a thread of its own.
#include <QTcpServer>

#include <vector>

namespace tavrin::test {

class DescriptorServer : public QTcpServer {
public:
    std::vector<qintptr> pending;

protected:
    void incomingConnection(qintptr descriptor) override { pending.push_back(descriptor); }
};

}  // namespace tavrin::test
