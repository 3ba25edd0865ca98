#pragma once
// TLS for every outside connection (mail servers, the broker's and the custodian's services):
// the certificate chain and the host name are always checked, against the system's CA
// certificates plus the PEM file that `[SYS] CA_FILE` names (relative to the program's root
// or absolute). A missing or unreadable file is logged as an error naming it, and the
// system's certificates are used alone.
#include <QSslConfiguration>

namespace tavrin {

QSslConfiguration tls_configuration();

}  // namespace tavrin
