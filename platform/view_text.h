// What a text view can show of a text.
//
// Views take 0-terminated texts (a 0 would cut off the rest), and the GTK one
// takes only valid UTF-8. A text in the program may hold both a 0 and lone
// surrogates (the escaped bytes of a byte text, see text.h), so before it
// reaches a view each 0 becomes a visible character and each lone surrogate
// U+FFFD; everything else, surrogate pairs included, stays as it is.
//
// The functions are thread-safe and never throw (except std::bad_alloc).
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr char16_t kShownInvalid = u'\uFFFD';  // REPLACEMENT CHARACTER
inline constexpr char16_t kShownZero = u'\u2400';     // SYMBOL FOR NULL

// `text` as a view shows it: each 0 becomes `zero`, each lone surrogate
// kShownInvalid. The result holds no 0 and no lone surrogate (unless `zero`
// is one of them), and is as long as `text`.
std::u16string ViewableText(std::u16string_view text, char16_t zero = kShownInvalid);

// The same text in UTF-8: well-formed and free of 0 bytes (for a `zero` that
// is neither 0 nor a surrogate).
std::string ViewableUtf8(std::u16string_view text, char16_t zero = kShownInvalid);

}  // namespace platform
