// The command-line splitter of cmdline.h.
#include "platform/posix/cmdline.h"

#include <cstring>
#include <utility>

namespace platform::posix {

// Walks the line once, building the current word in `word`, while `inWord` records that a word has
// begun, so that quotes alone still yield an empty word. Each blank closes a begun word, and the
// last one is pushed after the loop.
std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  const std::size_t size = line.size();
  std::size_t i = 0;
  while (i < size) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
      ++i;
    } else if (c == '\\' && i + 1 < size && line[i + 1] == '\n') {
      i += 2;  // a line continuation: it neither starts nor ends a word
    } else if (c == '\\') {
      inWord = true;
      // At the very end the backslash stands for itself: "a\" gives the word a\, and i passes
      // size, which ends the loop.
      word += i + 1 < size ? line[i + 1] : '\\';
      i += 2;
    } else if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      inWord = true;
      word.append(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      inWord = true;
      for (++i;; ++i) {
        if (i >= size) return std::nullopt;
        const char d = line[i];
        if (d == '"') break;
        // A backslash before any other byte is kept with it: "a\b" gives a\b.
        if (d == '\\' && i + 1 < size && std::strchr("$`\"\\\n", line[i + 1]) != nullptr) {
          if (line[++i] != '\n') word += line[i];
        } else {
          word += d;
        }
      }
      ++i;
    } else {
      inWord = true;
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  // Checked after splitting, since every quoting form can carry a 0 byte.
  for (const std::string& each : words)
    if (each.find('\0') != std::string::npos) return std::nullopt;
  return words;
}

}  // namespace platform::posix
