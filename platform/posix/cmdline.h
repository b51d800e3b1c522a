// The command line of a child process, as the POSIX backend hands it to the
// system. Internal to platform/posix (and its tests).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

// Splits `line` into words as a POSIX shell does, with no expansion of any
// kind: blanks (space, tab, newline) separate words; inside single quotes
// every byte stands for itself; inside double quotes a backslash quotes only
// "$", "`", "\"", "\\" and a newline, and stands for itself before anything
// else; outside quotes a backslash quotes the next byte; a backslash before a
// newline (outside single quotes) is removed together with it; a backslash at
// the very end stands for itself. Every other byte ($, *, ~, ;, |, # ...) is an
// ordinary part of its word. Quotes next to other bytes join one word, and
// "" or '' alone gives an empty word.
// Returns nothing for an unbalanced quote or a word holding a 0 byte (which
// no argument can carry); an empty list for a line of blanks only.
std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line);

}  // namespace platform::posix
