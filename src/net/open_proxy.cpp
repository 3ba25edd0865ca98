#include "net/open_proxy.h"

#include <QNetworkProxy>

#include "model/crypt.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

struct OpenProxy::Saved {
    QNetworkProxy previous;
};

OpenProxy::OpenProxy(const Proxy& proxy) : saved_(std::make_unique<Saved>())
{
    TLOG_INFO(format("使用代理：{}:{}，用户：{}", proxy.address, proxy.port, proxy.user));
    saved_->previous = QNetworkProxy::applicationProxy();
    QNetworkProxy p(QNetworkProxy::HttpProxy, QString::fromStdString(proxy.address), static_cast<quint16>(proxy.port));
    p.setCapabilities(QNetworkProxy::TunnelingCapability | QNetworkProxy::HostNameLookupCapability);
    std::string password = Crypt::decrypt(proxy.password);
    if (!proxy.user.empty() && !password.empty()) {
        p.setUser(QString::fromStdString(proxy.user));
        p.setPassword(QString::fromStdString(password));
    }
    QNetworkProxy::setApplicationProxy(p);
}

OpenProxy::~OpenProxy() { QNetworkProxy::setApplicationProxy(saved_->previous); }

}  // namespace tavrin
