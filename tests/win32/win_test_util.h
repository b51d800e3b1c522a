// What the Windows tests share: running the helper child as a Windows
// command line would name it, and collecting a child's output.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "common/test_common.h"
#include "platform/process.h"

namespace testing_support {

// A path as Windows passes it on a command line: in double quotes.
inline std::string WinQuoted(const std::string& path) { return "\"" + path + "\""; }

inline std::u16string HelperCommand(const std::string& steps) {
  return U16(WinQuoted(HelperPath()) + " " + steps);
}

// The child started with `line`; a start that fails fails the test and says
// why.
inline std::unique_ptr<platform::TChildProcess> StartChild(const std::u16string& line) {
  platform::TStartResult started = platform::TChildProcess::Start(line);
  EXPECT_NE(started.child, nullptr) << "the child did not start: error " << started.error;
  return std::move(started.child);
}

// Everything the child writes, until it has ended.
inline std::string ReadToEnd(platform::TChildProcess& child) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const platform::TChildProcess::TWaitResult seen = child.Wait(100);
    while (std::size_t got = child.Read(buffer, sizeof buffer)) all.append(buffer, got);
    if (seen.ended) break;
  }
  while (std::size_t got = child.Read(buffer, sizeof buffer)) all.append(buffer, got);
  return all;
}

inline std::wstring Wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

}  // namespace testing_support
