// A whole file's bytes, for the writer's tests (empty when it cannot be read).
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "storekit_writer/stream_file_parse.h"

namespace zorv::test {

inline FileBytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return FileBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zorv::test
