// A fixture with a fresh folder per test (the shared TempDir), removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace tamsel::eval::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  ::tamsel::testing::TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path();
};

}  // namespace tamsel::eval::testing
