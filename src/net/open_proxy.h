#pragma once
// The proxy scope: a task's proxy record put in force for the process's connections.
#include <memory>

#include "model/proxy.h"

namespace tavrin {

// While it lives, every TCP connection the process makes through Qt Network goes through the
// proxy (HTTP CONNECT, names resolved by the proxy, Basic authentication when user and
// password are set). The previous setting comes back when it ends, also by a failure.
class OpenProxy {
public:
    explicit OpenProxy(const Proxy& proxy);
    ~OpenProxy();
    OpenProxy(const OpenProxy&) = delete;
    OpenProxy& operator=(const OpenProxy&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// Calls f inside an OpenProxy scope when a proxy record is given, directly otherwise.
template <class F>
decltype(auto) with_proxy(const ProxyPtr& proxy, F&& f)
{
    if (!proxy) return f();
    OpenProxy scope(*proxy);
    return f();
}

}  // namespace tavrin
