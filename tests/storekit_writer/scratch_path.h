// A scratch file path for the running test, under the build tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zorv::test {

inline std::string ScratchPath(const std::string& suffix) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path dir = std::filesystem::path(ZORV_BUILD_DIR) / "scratch" / "storekit";
  std::filesystem::create_directories(dir);
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + suffix;
  for (char& ch : name) {
    if (ch == '/') ch = '_';  // parameterised tests
  }
  return (dir / name).string();
}

}  // namespace zorv::test
