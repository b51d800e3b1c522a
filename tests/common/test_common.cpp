/*
 * Test helpers: a temporary folder with a unique name, which tests fill and read by file name and
 * which is deleted with its contents when the object goes away. Also a polling wait with a
 * timeout, a way to run an action as an unprivileged file-system user outside Windows, and
 * UTF-8/UTF-16 conversion.
 */
#include "common/test_common.h"

#include <codecvt>
#include <filesystem>
#include <fstream>
#include <locale>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#ifndef _WIN32
#include <sys/fsuid.h>
#include <unistd.h>
#endif

namespace testing_support {

namespace fs = std::filesystem;

TTempDir::TTempDir() {
  fs::path base = fs::temp_directory_path();
  // Each attempt adds a fresh random number and the attempt count to the name. Because
  // create_directory fails when the name exists, a clash just leads to another try, and the
  // constructor throws once attempt 101 also fails.
  for (unsigned attempt = 0;; ++attempt) {
    fs::path candidate =
        base / ("vorlane-test-" + std::to_string(std::random_device{}()) + "-" +
                std::to_string(attempt));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      // The trailing slash lets file names be joined by plain string concatenation.
      fPath = candidate.string() + "/";
      return;
    }
    if (attempt > 100) throw std::runtime_error("cannot create a temporary folder");
  }
}

TTempDir::~TTempDir() {
  std::error_code error;
  // Owner rights are added back first, since a test may have removed them and remove_all could
  // then fail; errors are ignored here.
  fs::permissions(fPath, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(fPath, error);
}

std::u16string TTempDir::Path16() const { return U16(fPath); }

void TTempDir::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(fPath + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TTempDir::ReadFile(const std::string& name) const {
  std::ifstream in(fPath + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TTempDir::Exists(const std::string& name) const { return fs::exists(fPath + name); }

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // After the deadline the condition is checked once more, so a condition that became true
    // during the last sleep still counts.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

#ifndef _WIN32
bool AsUnprivilegedUser(const std::function<void()>& act) {
  bool taken = true;
  // The file-system user is a thread's own: the test's other threads keep
  // theirs, and this one ends with the act.
  std::thread([&] {
    if (::geteuid() == 0) {
      ::setfsuid(kUnprivilegedUid);
      // setfsuid returns the previous id, and the invalid -1 changes nothing, so this reads back
      // whether the switch took effect. A caller that is not root keeps taken true and runs the
      // act as itself.
      taken = ::setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(kUnprivilegedUid);
    }
    if (taken) act();
  }).join();
  return taken;
}
#endif

std::string HelperPath() { return VORLANE_HELPER; }

// std::wstring_convert is deprecated but exact for this use, and the tests
// must not lean on the code under test for their expectations.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::u16string U16(const std::string& utf8) {
  // from_bytes throws std::range_error on malformed UTF-8.
  return std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t>{}.from_bytes(utf8);
}
std::string U8(const std::u16string& utf16) {
  return std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t>{}.to_bytes(utf16);
}
#pragma GCC diagnostic pop

}  // namespace testing_support
