#include "platform/text_locale.h"

namespace tavrin::platform {

// The Windows libraries hand names over as UTF-16 or in the ANSI code page, not through the
// C library's locale: nothing to change.
Utf8TextScope::Utf8TextScope() = default;
Utf8TextScope::~Utf8TextScope() = default;

}  // namespace tavrin::platform
