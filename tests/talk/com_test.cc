// CoInitialize / CoUninitialize: a count per thread.
#include "platform/win32/com.h"

#include <gtest/gtest.h>

#include <thread>

namespace plat {
namespace {

// On each thread, the first CoInitialize gives S_OK and later ones give S_FALSE, while a non-null
// reserved argument is refused without being counted.
TEST(Com, EachThreadCountsItsOwnInitialisations) {
  ASSERT_EQ(ComInitializations(), 0u);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(ComInitializations(), 2u);
  int reserved = 0;
  EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
  EXPECT_EQ(ComInitializations(), 2u);

  // A new thread starts at zero, and its calls leave the main thread's count of two as it was.
  std::thread other([] {
    EXPECT_EQ(ComInitializations(), 0u);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
    CoUninitialize();  // one too many: nothing
    EXPECT_EQ(ComInitializations(), 0u);
  });
  other.join();

  EXPECT_EQ(ComInitializations(), 2u);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(ComInitializations(), 0u);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

}  // namespace
}  // namespace plat
