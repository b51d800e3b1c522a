// The code page a setting names.
#pragma once

#include <string_view>

namespace platform {

// The code page that the setting text `value` names, or 0 for "the ANSI code
// page": a decimal number (ASCII digits only, no sign) that IsKnownCodePage
// accepts gives that number; "OEM", in any case, gives OemCodePage(). Blanks
// (spaces and tabs) around either are ignored. Anything else gives 0: an
// empty text, 0, a sign, other characters, a code page this system does not
// know, and a number too large for any code page. Thread-safe; never throws.
unsigned OutputCodePageOf(std::u16string_view value);

}  // namespace platform
