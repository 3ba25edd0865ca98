/*
 * Lists the proxy members that can be read and set by name. A password set that way passes through
 * Crypt::stored_form first, while one given to the constructor does not.
 */
#include "model/proxy.h"

#include "model/crypt.h"

namespace tavrin {

const FieldTable& Proxy::field_table()
{
    static const FieldTable t = Fields<Proxy>()
                                    .text("address", &Proxy::address)
                                    .integer("port", &Proxy::port)
                                    .text("domain", &Proxy::domain)
                                    .text("user", &Proxy::user)
                                    .secret("password", &Proxy::password, Crypt::stored_form);
    return t;
}

}  // namespace tavrin
