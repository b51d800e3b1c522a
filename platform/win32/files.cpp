// Files on Windows: the program's directory and the append-only day's file.
#include "platform/files.h"

#include "platform/win32/win32.h"

namespace platform {

namespace {

// A handle opened with FILE_APPEND_DATA and no FILE_WRITE_DATA: the system
// puts every write at the end of the file at the moment of writing, also
// when another program appends meanwhile, and nothing can overwrite.
class TWin32AppendFile final : public TAppendFile {
 public:
  explicit TWin32AppendFile(HANDLE handle) : fHandle(handle) {}

  bool WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD size = bytes.size() < 0x40000000 ? static_cast<DWORD>(bytes.size()) : 0x40000000;
      DWORD written = 0;
      if (!::WriteFile(fHandle.get(), bytes.data(), size, &written, nullptr)) return false;
      if (written == 0) return false;  // nothing moves: report it rather than spin
      bytes.remove_prefix(written);
    }
    return true;
  }

 private:
  win32::THandle fHandle;
};

}  // namespace

std::u16string ProgramDirectory() {
  static const std::u16string* directory = [] {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return new std::u16string;
      if (length < path.size()) {
        path.resize(length);
        break;
      }
      path.resize(path.size() * 2);  // the name was cut off: try a larger buffer
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return new std::u16string(win32::FromWide(path.data(), path.size()));
  }();
  return *directory;
}

std::unique_ptr<TAppendFile> TAppendFile::Open(const std::u16string& path) {
  // Others may read and write the file meanwhile, but not delete or rename
  // it; no security attributes, so no child process inherits the handle.
  HANDLE handle =
      ::CreateFileW(win32::Wide(path), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<TWin32AppendFile>(handle);
}

}  // namespace platform
