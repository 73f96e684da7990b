// Files (CreateFile with CREATE_ALWAYS, WriteFile, WriteFileGather, CloseHandle):
// a file created or truncated for writing, written at its end. Nothing is
// buffered here: every call hands its bytes to the operating system, so what
// was written survives the death of the process.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/plat_export.h"

namespace plat {

class PLAT_API File {
 public:
  // One stretch of bytes of a gathered write.
  struct Piece {
    const void* data;
    size_t size;
  };

  // Creates the file, or truncates an existing one; null when it cannot.
  static std::unique_ptr<File> Create(const char* path);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Writes all n bytes; false when fewer could be written (disk full, I/O error).
  bool Write(const void* data, size_t n);
  // Writes the pieces one after the other with as few calls as the system
  // allows (one, up to its limit of pieces per call); false as Write.
  bool WriteGather(const Piece* pieces, size_t count);
  // Nothing is held back: true while the file is open.
  bool Flush();
  // Closes the file; false when that failed. Later calls do nothing.
  bool Close();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace plat
