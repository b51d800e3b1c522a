// A plain driver for the fuzz targets where libFuzzer is missing (g++ builds):
// runs the target on every file of the corpus folders given, then on a fixed
// number of inputs made from them by random edits, from a fixed seed, so that
// a run is repeatable.
//
//   <target> [-runs=N] [-seed=S] CORPUS_DIR...
//
// A failed check aborts in the target, which prints the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t kMaxInput = 4096;

// Pieces that matter to the targets, spliced in now and then.
const char* const kTokens[] = {"[Set]",
                               "[",
                               "]",
                               "=",
                               "\r\n",
                               "\n",
                               "\r",
                               "0x",
                               "0X",
                               "$",
                               "-",
                               "+",
                               " ",
                               "\"",
                               "'",
                               ";",
                               "\t",
                               "x",
                               "\xEF\xBB\xBF",
                               "\xFF\xFE",
                               "\xFE\xFF",
                               "Command",
                               "Interval",
                               "Parameters",
                               "2147483648",
                               "80000000",
                               "\x1A"};

std::string Mutate(std::string input, const std::vector<std::string>& corpus, std::mt19937& rng) {
  auto below = [&](std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const int edits = 1 + static_cast<int>(below(8));
  for (int e = 0; e < edits; ++e) {
    switch (below(6)) {
      case 0:  // change a byte
        if (!input.empty()) input[below(input.size())] = static_cast<char>(below(256));
        break;
      case 1:  // insert a byte
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)),
                     static_cast<char>(below(256)));
        break;
      case 2:  // delete a range
        if (!input.empty()) {
          std::size_t at = below(input.size());
          input.erase(at, 1 + below(std::min<std::size_t>(input.size() - at, 16)));
        }
        break;
      case 3:  // insert a token
        input.insert(below(input.size() + 1), kTokens[below(std::size(kTokens))]);
        break;
      case 4:  // repeat a range
        if (!input.empty()) {
          std::size_t at = below(input.size());
          std::string piece = input.substr(at, 1 + below(64));
          for (std::size_t n = 1 + below(64); n > 0; --n) input.insert(at, piece);
        }
        break;
      default: {  // splice in part of another input
        const std::string& other = corpus[below(corpus.size())];
        if (!other.empty()) {
          std::size_t from = below(other.size());
          input.insert(below(input.size() + 1), other.substr(from, 1 + below(other.size() - from)));
        }
      }
    }
  }
  if (input.size() > kMaxInput) input.resize(kMaxInput);
  return input;
}

void Run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  long long runs = 10000;
  unsigned seed = 1;
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-runs=", 6) == 0) {
      runs = std::atoll(argv[i] + 6);
    } else if (std::strncmp(argv[i], "-seed=", 6) == 0) {
      seed = static_cast<unsigned>(std::strtoul(argv[i] + 6, nullptr, 10));
    } else {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      }
    }
  }
  if (corpus.empty()) corpus.emplace_back();

  for (const std::string& input : corpus) Run(input);
  std::mt19937 rng(seed);
  for (long long n = 0; n < runs; ++n) {
    const std::string& base =
        corpus[std::uniform_int_distribution<std::size_t>(0, corpus.size() - 1)(rng)];
    Run(Mutate(base, corpus, rng));
  }
  std::printf("%zu corpus inputs and %lld random inputs passed (seed %u)\n", corpus.size(), runs,
              seed);
  return 0;
}
