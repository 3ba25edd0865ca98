#include "model/proxy.h"

namespace tavrin {

const FieldTable& Proxy::field_table()
{
    static const FieldTable t = Fields<Proxy>()
                                    .text("address", &Proxy::address)
                                    .integer("port", &Proxy::port)
                                    .text("domain", &Proxy::domain)
                                    .text("user", &Proxy::user)
                                    .text("password", &Proxy::password);
    return t;
}

}  // namespace tavrin
