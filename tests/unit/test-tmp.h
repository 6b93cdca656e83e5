// Every unit-test process works in a scratch directory of its own, so that
// tests that ctest runs at the same time never share a file. The unit-test
// program includes this header in every source.
#pragma once

const char *kavo_test_tmp_dir();
#define KAVO_TEST_TMP_DIR kavo_test_tmp_dir()
