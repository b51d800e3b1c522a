// Shared pieces of the fuzz targets: a failed check that shows the input, and
// one scratch settings file per process.
//
// A target is a libFuzzer entry point (LLVMFuzzerTestOneInput). The same
// source links either with libFuzzer (clang, -fsanitize=fuzzer) or with
// random_driver.cpp, a plain driver for compilers without libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzing {

// Prints `what` and the input (hex, at most its first 512 bytes) to stderr
// and aborts, so that both drivers report the input as a crash.
[[noreturn]] void Fail(const char* what, const std::uint8_t* data, std::size_t size);

// The path of this process's scratch file (created on first use in /dev/shm,
// else $TMPDIR or /tmp; removed at exit), as UTF-16 for the settings reader.
const std::u16string& ScratchPath16();

// Replaces the scratch file's content with `bytes`.
void WriteScratch(std::string_view bytes);

// Adopts a UTF-8 locale for texts once, as the program does at its start, so
// that settings files are read in the code page the program would use.
void InitOnce();

}  // namespace fuzzing

#define FUZZ_CHECK(condition, data, size)                      \
  do {                                                         \
    if (!(condition)) ::fuzzing::Fail(#condition, data, size); \
  } while (0)
