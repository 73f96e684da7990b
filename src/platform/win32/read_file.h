// A file opened for reading only (CreateFile with GENERIC_READ, OPEN_EXISTING and
// FILE_SHARE_READ | FILE_SHARE_WRITE; ReadFile at an offset; GetFileSizeEx). Other
// openers may go on writing it: every Size() call asks the system again, so a
// file that grows while it is open is seen as it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/plat_export.h"

namespace plat {

class PLAT_API ReadOnlyFile {
 public:
  // Opens an existing file; null when it does not exist or cannot be opened. A
  // directory is refused. Never creates, truncates or writes a file.
  static std::unique_ptr<ReadOnlyFile> Open(const char* path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // The current size in bytes; false when the system cannot tell.
  bool Size(uint64_t* size) const;
  // Reads up to n bytes at offset into data and stores the count read (fewer
  // at the end of the file, 0 past it); false on an I/O error.
  bool ReadAt(uint64_t offset, void* data, size_t n, size_t* bytesRead) const;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace plat
