// Shared fixtures of the unit tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testing_support {

// A fresh temporary folder, removed with everything in it on destruction.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // The folder's path, ending with "/".
  const std::string& Path() const { return fPath; }
  std::u16string Path16() const;

  // Writes `bytes` to the file `name` in the folder, replacing it.
  void WriteFile(const std::string& name, const std::string& bytes) const;
  // The whole content of `name` in the folder; empty when it cannot be read.
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string fPath;
};

// Calls `done` until it returns true or `timeout` has passed; returns its
// last answer. For waiting on an event, never for asserting a speed.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

#ifndef _WIN32
// The user a test acts as where file permissions must bind: "nobody".
constexpr unsigned kUnprivilegedUid = 65534;

// Runs `act` on a thread of its own whose file-system user is bound by file
// permissions: under root kUnprivilegedUid (root's rights over files do not
// hold for it), else the caller's own user. False, `act` not run, when that
// user cannot be taken. What `act` reaches must be open to that user (a
// folder of mode 0755 above a file that it is to find).
bool AsUnprivilegedUser(const std::function<void()>& act);
#endif

// The path of the helper child program (tests/helpers/vorlane_helper).
std::string HelperPath();

// UTF-8 to UTF-16 and back, for writing expectations readably.
std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& utf16);

}  // namespace testing_support
