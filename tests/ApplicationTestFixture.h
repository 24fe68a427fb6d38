// Base for fixtures that run the whole SDL application under the test's own
// Xvfb: the framework and the GL binding are started once per suite, and
// HOME points at a fresh folder for each test, so that the settings and
// data files the application writes land there and vanish with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/Brix.h"
#include "framework/OpenGLBinding.h"
#include "tests/TestSupport.h"

template <class Base = ::testing::Test>
class TApplicationTestFixture : public Base {
protected:
  static void SetUpTestSuite() {
    BrixStartup();
    OpenGLBindingStartup();
  }
  static void TearDownTestSuite() {
    OpenGLBindingShutdown();
    BrixShutdown();
  }
  void SetUp() override {
    const char* OldHome = std::getenv("HOME");
    SavedHome = OldHome ? OldHome : "";
    setenv("HOME", Home.Path().c_str(), 1);
  }
  void TearDown() override { setenv("HOME", SavedHome.c_str(), 1); }

  TTestTempDir Home;
  std::string SavedHome;
};
