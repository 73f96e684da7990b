// Debian's ffmpeg and SoX programs as independent peers of our codecs: files
// go into a scratch folder, the peer converts them, the test reads the result
// back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/frames.h"

namespace zorv::test {

class PeerPrograms {
 public:
  PeerPrograms() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorv-audio-peer-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~PeerPrograms() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  PeerPrograms(const PeerPrograms&) = delete;
  PeerPrograms& operator=(const PeerPrograms&) = delete;

  // Empty unless the scratch folder exists and both programs run.
  std::string Problem() const {
    if (dir_.empty()) return "cannot create a scratch folder";
    if (std::system("ffmpeg -hide_banner -loglevel quiet -version >/dev/null 2>&1") != 0) {
      return "ffmpeg is not installed (scripts/install-deps.sh installs it)";
    }
    if (std::system("sox --version >/dev/null 2>&1") != 0) {
      return "sox is not installed (scripts/install-deps.sh installs it)";
    }
    return {};
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // A scratch file's path quoted for the shell.
  std::string Arg(const std::string& name) const { return "'" + Path(name) + "'"; }

  // Run ffmpeg or sox with the given arguments (files named through Arg); true
  // when the program succeeded.
  bool Run(const std::string& arguments) const {
    return System("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments);
  }
  bool RunSox(const std::string& arguments) const { return System("sox -V1 " + arguments); }

  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  Bytes Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  static bool System(const std::string& command) {
    return std::system((command + " 2>&1").c_str()) == 0;
  }

  std::filesystem::path dir_;
};

}  // namespace zorv::test
