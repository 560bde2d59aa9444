#pragma once
// One QApplication for a Qt test program (offscreen), made before the first test
// and ended after the last. Include once per test program and register it with
// BRISKO_QT_TEST_APPLICATION(name).
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace brisko::test {

class QtEnvironment : public ::testing::Environment {
 public:
  explicit QtEnvironment(const char* name) : name_(name) {}
  void SetUp() override {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name_), nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  const char* name_;
  std::unique_ptr<QApplication> app_;
};

}  // namespace brisko::test

#define BRISKO_QT_TEST_APPLICATION(name)                       \
  static const auto* const brisko_qt_environment_registered = \
      ::testing::AddGlobalTestEnvironment(new ::brisko::test::QtEnvironment(name))
