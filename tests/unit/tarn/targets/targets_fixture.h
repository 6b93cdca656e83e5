// A descriptor read from a small temporary file, for tests that need a
// real stream (recognition seeks to the start before every probe).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarn/tarn.h"

class TarnFileFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (descriptor_) tarn_close_without_writing(descriptor_);
    if (!path_.empty()) unlink(path_.c_str());
  }

  tarn_descriptor *open_bytes(const void *bytes, size_t size, const char *target = nullptr) {
    std::string pattern = std::string(KAVO_TEST_TMP_DIR) + "/targets-XXXXXX";
    char *name = pattern.data();
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes, size), static_cast<ssize_t>(size));
    close(fd);
    path_ = name;
    unsetenv("KAVOTARGET");
    descriptor_ = tarn_open_for_read(path_.c_str(), target);
    EXPECT_NE(descriptor_, nullptr);
    return descriptor_;
  }

  tarn_descriptor *descriptor_ = nullptr;
  std::string path_;
};
