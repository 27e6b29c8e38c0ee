// The test program is also its own child: with the role variable set it plays
// that child instead of running the tests.
#include <gtest/gtest.h>

#include "support.h"

int main(int argc, char** argv) {
  ombrel::platform::test::run_role_if_asked();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
