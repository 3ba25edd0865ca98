#include "platform/text_locale.h"

#include <locale.h>

namespace tavrin::platform {

namespace {

// One UTF-8 character-type locale for the process, made once and never freed.
locale_t utf8_locale()
{
    static const locale_t made = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return made;
}

}  // namespace

Utf8TextScope::Utf8TextScope()
{
    if (locale_t l = utf8_locale()) previous_ = uselocale(l);
}

Utf8TextScope::~Utf8TextScope()
{
    if (previous_) uselocale(static_cast<locale_t>(previous_));
}

}  // namespace tavrin::platform
