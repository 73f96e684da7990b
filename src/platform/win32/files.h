// Files (CreateFile with CREATE_ALWAYS, WriteFile, FlushFileBuffers, CloseHandle):
// a file created or truncated for reading and writing, written at its end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "platform/plat_export.h"

namespace plat {

class PLAT_API File {
 public:
  // Creates the file, or truncates an existing one ("w+b"); null when it cannot.
  static std::unique_ptr<File> Create(const char* path);
  // Closes the file; bytes still buffered are handed to the system first.
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Writes all n bytes; false when fewer could be written (disk full, I/O error).
  bool Write(const void* data, size_t n);
  // Hands every buffered byte to the operating system, so that what was written
  // survives the death of the process.
  bool Flush();
  // Flushes and closes; false when either failed. Later calls do nothing.
  bool Close();

 private:
  explicit File(std::FILE* stream) : stream_(stream) {}
  std::FILE* stream_;
};

}  // namespace plat
