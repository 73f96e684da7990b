#include "platform/win32/files.h"

namespace plat {

std::unique_ptr<File> File::Create(const char* path) {
  if (path == nullptr) return nullptr;
  std::FILE* stream = std::fopen(path, "w+b");
  if (stream == nullptr) return nullptr;
  return std::unique_ptr<File>(new File(stream));
}

File::~File() { Close(); }

bool File::Write(const void* data, size_t n) {
  if (stream_ == nullptr) return false;
  return n == 0 || std::fwrite(data, 1, n, stream_) == n;
}

bool File::Flush() { return stream_ != nullptr && std::fflush(stream_) == 0; }

bool File::Close() {
  if (stream_ == nullptr) return true;
  const bool flushed = std::fflush(stream_) == 0;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  return flushed && closed;
}

}  // namespace plat
