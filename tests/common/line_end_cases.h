// Contents of a day's file and whether each ends inside a line, for the
// tests of TAppendFile::EndsInsideLine of both backends.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct TLineEndCase {
  const char* name;
  std::string content;
  bool inside;  // the file ends inside a line
};

inline const std::vector<TLineEndCase>& LineEndCases() {
  static const std::vector<TLineEndCase> cases = {
      {"a torn record", "2026-12-17 00:58:44\tcut off here", true},
      {"a CR without its LF", "record\r", true},
      {"a 0 byte", std::string("record\0", 7), true},
      {"one byte", "x", true},
      {"whole records", "one\r\ntwo\r\n", false},
      {"a bare LF", "\n", false},
      {"empty", "", false},
  };
  return cases;
}

}  // namespace testing_support
