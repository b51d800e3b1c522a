// A tiny disk of its own (a size-limited tmpfs) for tests of what happens
// when a disk is full. Mounting needs the super-user; where it is refused the
// disk is not there and the test skips.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

namespace testing_support {

class TSmallDisk {
 public:
  // Mounts a disk of `bytes` at `path` (created here), which ends with "/".
  TSmallDisk(const std::string& path, std::size_t bytes) : fPath(path) {
    mkdir(path.c_str(), 0755);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    fMounted = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~TSmallDisk() {
    if (fMounted) umount2(fPath.c_str(), MNT_DETACH);
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  bool Mounted() const { return fMounted; }
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
  bool fMounted = false;
};

}  // namespace testing_support
