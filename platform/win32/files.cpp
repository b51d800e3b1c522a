// Files on Windows: the program's directory, the append-only day's file and
// the files of a folder.
#include "platform/files.h"

#include <cwchar>

#include "platform/win32/win32.h"
#include "platform/write_fully.h"

namespace platform {

namespace {

// Writes all of `bytes` to `handle` (see WriteFully), at most 1 GiB a call:
// a call's size is a DWORD, and a piece of more is written in several.
// `written` tells how much went out.
bool WriteAllTo(HANDLE handle, std::string_view bytes, std::size_t& written) {
  return WriteFully(
      bytes,
      [handle](std::string_view rest) {
        const DWORD size = rest.size() < 0x40000000 ? static_cast<DWORD>(rest.size()) : 0x40000000;
        DWORD done = 0;
        if (!::WriteFile(handle, rest.data(), size, &done, nullptr)) return TWriteStep::Failed();
        return TWriteStep::Written(done);
      },
      written);
}

// A handle opened with FILE_APPEND_DATA and no FILE_WRITE_DATA: the system
// puts every write at the end of the file at the moment of writing, also
// when another program appends meanwhile, and nothing can overwrite.
class TWin32AppendFile final : public TAppendFile {
 public:
  TWin32AppendFile(HANDLE handle, std::wstring directory, bool created, bool endsInsideLine)
      : TAppendFile(created, endsInsideLine), fHandle(handle), fDirectory(std::move(directory)) {}

  // An append-only handle cannot set the file's allocation (that takes
  // write access to the data), so this asks the volume for the free space
  // the caller may use: a disk without room for the bytes is known before
  // anything is written. Another writer may still take the room meanwhile.
  bool Reserve(std::size_t bytes) override {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(fDirectory.empty() ? nullptr : fDirectory.c_str(), &available,
                               nullptr, nullptr))
      return true;  // cannot tell: the write will show
    if (available.QuadPart >= bytes) return true;
    SetLastError(ERROR_DISK_FULL);
    return false;
  }

  std::uint64_t Size() const override {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(fHandle.get(), &size) && size.QuadPart > 0
               ? static_cast<std::uint64_t>(size.QuadPart)
               : 0;
  }

  using TAppendFile::WriteAll;
  bool WriteAll(std::string_view bytes, std::size_t& written) override {
    if (WriteAllTo(fHandle.get(), bytes, written)) return true;
    const DWORD error = ::GetLastError();
    SetLastError(error != ERROR_SUCCESS ? static_cast<int>(error) : ERROR_WRITE_FAULT);
    return false;
  }

 private:
  win32::THandle fHandle;
  std::wstring fDirectory;  // the folder of the file, ending with a separator
};

// Whether the file `handle` ends inside a line: it is not empty and its last
// byte is not LF, or cannot be read (see TAppendFile::EndsInsideLine).
bool ReadEndsInsideLine(HANDLE handle) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return true;
  if (size.QuadPart <= 0) return false;
  const unsigned long long at = static_cast<unsigned long long>(size.QuadPart) - 1;
  OVERLAPPED where{};  // a read at an offset; writes still go to the end
  where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  char last = 0;
  DWORD got = 0;
  return !::ReadFile(handle, &last, 1, &got, &where) || got != 1 || last != '\n';
}

}  // namespace

std::wstring win32::ProgramFile() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // the name was cut off: try a larger buffer
  }
}

std::u16string ProgramDirectory() {
  static const std::u16string* directory = [] {
    std::wstring path = win32::ProgramFile();
    const std::size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return new std::u16string(win32::FromWide(path.data(), path.size()));
  }();
  return *directory;
}

std::unique_ptr<TAppendFile> TAppendFile::Open(const std::u16string& path, int& error) {
  // Others may read and write the file meanwhile, but not delete or rename
  // it; no security attributes, so no child process inherits the handle.
  // Read access too, for the file's last byte, where it is granted and
  // others share reading; appending alone otherwise. Without FILE_WRITE_DATA
  // every write still goes to the end.
  auto open = [&](DWORD disposition, DWORD flags) {
    auto create = [&](DWORD access) {
      return ::CreateFileW(win32::Wide(path), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           disposition, flags, nullptr);
    };
    HANDLE handle = create(FILE_APPEND_DATA | FILE_READ_DATA);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    const DWORD refused = ::GetLastError();
    if (refused != ERROR_ACCESS_DENIED && refused != ERROR_SHARING_VIOLATION) return handle;
    return create(FILE_APPEND_DATA);
  };
  // An existing file first, through a link if it is one; only a missing name
  // is created, and then as a new entry of the folder itself: with
  // FILE_FLAG_OPEN_REPARSE_POINT a link that names nothing is not followed,
  // and CREATE_NEW fails on it as on any entry of that name.
  win32::THandle handle;
  bool created = false;
  // Why the last open or create failed.
  DWORD failure = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 2 && !handle; ++attempt) {  // another program may race us
    *handle.Receive() = open(OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle) break;
    failure = ::GetLastError();
    if (failure != ERROR_FILE_NOT_FOUND) break;
    *handle.Receive() = open(CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle) {
      created = true;
    } else if ((failure = ::GetLastError()) != ERROR_FILE_EXISTS) {
      break;
    }
  }
  if (!handle) {
    error = static_cast<int>(failure);
    return nullptr;
  }
  // Only a file on a disk: never a pipe, a console or another device.
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    error = ERROR_NOT_SUPPORTED;
    return nullptr;
  }
  error = 0;
  std::wstring directory(reinterpret_cast<const wchar_t*>(path.data()), path.size());
  const std::size_t slash = directory.find_last_of(L"\\/");
  directory.resize(slash == std::wstring::npos ? 0 : slash + 1);
  const bool endsInsideLine = ReadEndsInsideLine(handle.get());
  return std::make_unique<TWin32AppendFile>(handle.Release(), std::move(directory), created,
                                            endsInsideLine);
}

std::optional<TFileStamp> ReadableFileStamp(const std::u16string& path) {
  // Opened for reading to learn whether it may be read, sharing everything
  // so that an editor that holds it open is not disturbed.
  win32::THandle handle(::CreateFileW(win32::Wide(path), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle || ::GetFileType(handle.get()) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<unsigned long long>(high) << 32) | low;
  };
  return TFileStamp{static_cast<long long>(join(info.ftLastWriteTime.dwHighDateTime,
                                                info.ftLastWriteTime.dwLowDateTime)),
                    join(info.nFileSizeHigh, info.nFileSizeLow)};
}

std::vector<std::u16string> ListFiles(const std::u16string& directory) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW found{};
  const std::u16string pattern = directory + u"*";
  HANDLE search = ::FindFirstFileExW(win32::Wide(pattern), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    // Folders and reparse points (links, junctions, mount points) are left
    // out: the listing follows nothing and gives none of them.
    constexpr DWORD kNotAFile =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((found.dwFileAttributes & kNotAFile) == 0) {
      names.push_back(win32::FromWide(found.cFileName, ::wcslen(found.cFileName)));
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

bool RemoveFile(const std::u16string& path) {
  // DeleteFileW deletes a link itself, never its target, and no folder.
  return ::DeleteFileW(win32::Wide(path)) != 0;
}

namespace {

// A program without a console or redirection has no such handle.
bool WriteStandardHandle(DWORD which, std::string_view bytes) {
  const HANDLE output = ::GetStdHandle(which);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
  std::size_t written = 0;
  return WriteAllTo(output, bytes, written);
}

}  // namespace

bool WriteStandardOutput(std::string_view bytes) {
  return WriteStandardHandle(STD_OUTPUT_HANDLE, bytes);
}

bool WriteStandardError(std::string_view bytes) {
  return WriteStandardHandle(STD_ERROR_HANDLE, bytes);
}

}  // namespace platform
