// The Linux backend's reading of the user's locale: character set names as
// code page numbers, and the time separator within a time format. Apart from
// text.cpp and clock.cpp so that the rules can be tested with any input.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The code page of the character set `name` as nl_langinfo(CODESET) or iconv
// name it ("UTF-8", "GBK", "ISO-8859-1", "ANSI_X3.4-1968" ...); case, "-",
// "_" and blanks do not matter. ASCII (the C and POSIX locales) counts as
// UTF-8, as on current systems; a name that is not known gives UTF-8 too.
unsigned CodePageOfCharset(std::string_view name);

// The iconv name of `codePage`, or null when the code page is not known.
const char* CharsetOfCodePage(unsigned codePage);

// The time separator that the locale time format `timeFormat`
// (nl_langinfo(T_FMT)) puts between hours and minutes: the one ASCII
// punctuation character that follows the hour conversion (%H, %I, %k, %l,
// also with the E or O modifier). "%T" and "%R" stand for ":"; "%r" is read
// through `amPmFormat` (nl_langinfo(T_FMT_AMPM)). Anything else, including
// words such as the "时" of "%H时%M分", gives ":".
char16_t TimeSeparatorOfFormat(std::string_view timeFormat, std::string_view amPmFormat);

}  // namespace platform
