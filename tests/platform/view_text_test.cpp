// What a view is given of a text: a 0 and lone surrogates replaced, every
// character else, surrogate pairs included, as it was.
#include "platform/view_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::kShownZero;

struct TViewCase {
  const char* name;
  std::u16string text;
  char16_t zero;
  std::u16string shown;
  std::string utf8;  // the same, as the GTK view is given it
};

const TViewCase kCases[] = {
    {"plain text stays", u"ab\r\n\u00E9\u4E2D", u'\uFFFD', u"ab\r\n\u00E9\u4E2D",
     "ab\r\n\xC3\xA9\xE4\xB8\xAD"},
    {"a pair stays a pair", u"\U0001F600\U00010080", u'\uFFFD', u"\U0001F600\U00010080",
     "\xF0\x9F\x98\x80\xF0\x90\x82\x80"},
    {"zeros become what the caller shows", std::u16string(u"\0a\0", 3), kShownZero,
     u"\u2400a\u2400",
     "\xE2\x90\x80"
     "a\xE2\x90\x80"},
    {"zeros become the replacement by default", std::u16string(u"a\0", 2), u'\uFFFD', u"a\uFFFD",
     "a\xEF\xBF\xBD"},
    {"an escaped byte is replaced", u"x\xDC80y", u'\uFFFD', u"x\uFFFDy", "x\xEF\xBF\xBDy"},
    {"a high surrogate at the end", u"x\xD83D", u'\uFFFD', u"x\uFFFD", "x\xEF\xBF\xBD"},
    {"two high surrogates, then a low one", u"\xD83D\xD83D\xDE00", u'\uFFFD', u"\uFFFD\U0001F600",
     "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    {"a low surrogate before a high one is no pair", u"\xDE00\xD83D", u'\uFFFD', u"\uFFFD\uFFFD",
     "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"empty", u"", u'\uFFFD', u"", ""},
};

TEST(ViewText, ReplacesZerosAndLoneSurrogatesOnly) {
  for (const TViewCase& test : kCases) {
    EXPECT_EQ(platform::ViewableText(test.text, test.zero), test.shown) << test.name;
    EXPECT_EQ(platform::ViewableUtf8(test.text, test.zero), test.utf8) << test.name;
  }
}

}  // namespace
