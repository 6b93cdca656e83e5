// Whole-file reads and writes for the scratch files of the library tests.
// No test framework here: the fuzz targets use them too.
#pragma once

#include <cstdio>
#include <string>

// Replaces the file's contents; false when it cannot be written.
inline bool write_whole_file(const std::string &path, const std::string &contents) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool written = fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  return fclose(f) == 0 && written;
}

// The file's contents; empty when it cannot be read.
inline std::string read_whole_file(const std::string &path) {
  std::string contents;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return contents;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) contents.append(buffer, n);
  fclose(f);
  return contents;
}
