// A filesystem of 1 MiB mounted for a test, to fill up (root only; POSIX).
#pragma once

#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/tool.h"

namespace parvelin::testing {

// Mounts a tmpfs limited to 1 MiB inside dir_ before the test body and unmounts it afterwards;
// without root or a working mount, the test is skipped.
class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "mounting a small filesystem needs root";
    }
    std::filesystem::create_directory(small());
    const ToolResult m = RunProgram({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", "small"}, dir_.path());
    if (m.status != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << m.err;
    }
    mounted_ = true;
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp skipped, so only a mount that succeeded is undone.
    if (mounted_) {
      (void)RunProgram({"umount", "small"}, dir_.path());
    }
  }
  std::filesystem::path small() const { return dir_ / "small"; }

  TempDir dir_;
  bool mounted_ = false;
};

}  // namespace parvelin::testing
#endif
