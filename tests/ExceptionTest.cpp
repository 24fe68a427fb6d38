/*
 * Checks that a thrown Exception is caught as std::runtime_error and keeps its message text.
 */
#include "framework/Exception.h"

#include <gtest/gtest.h>

TEST(Exception, KeepsItsMessageAndIsARuntimeError) {
  // Any other exception type escapes this catch, and the test fails.
  try {
    throw Exception("Can't load image");
  } catch (const std::runtime_error& Error) {
    EXPECT_STREQ("Can't load image", Error.what());
  }
}
