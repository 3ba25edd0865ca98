#include "net/tls.h"

#include <QFile>
#include <QSslCertificate>

#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin {

QSslConfiguration tls_configuration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    std::string ca_file;
    try {
        ca_file = IniFile::read(app_file(sys_ini)).get("SYS", "CA_FILE").value_or("");
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
    }
    if (ca_file.empty()) return config;
    QFile file(QString::fromStdString(app_file(ca_file)));
    QList<QSslCertificate> extra;
    if (file.open(QIODevice::ReadOnly)) extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (extra.isEmpty()) {
        TLOG_ERROR(format("无法读取CA证书文件：{}", ca_file));
        return config;
    }
    QList<QSslCertificate> all = config.caCertificates();
    all.append(extra);
    config.setCaCertificates(all);
    return config;
}

}  // namespace tavrin
