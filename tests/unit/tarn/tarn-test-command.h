// Running the independent tools from the library tests: the standard output
// of a shell command, and an object assembled by llvm-mc.
#pragma once

#include <cstdio>
#include <string>

namespace tarn_test {

// The command's standard output; *status, when given, gets pclose's status
// (it is left alone when the command cannot be started).
inline std::string run(const std::string &command, int *status = nullptr) {
  std::string output;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int result = pclose(pipe);
  if (status) *status = result;
  return output;
}

// Assembles the source file into the object with llvm-mc; false when that
// fails. llvm-mc's messages are dropped.
inline bool llvm_mc_assemble(const std::string &source_path, const std::string &object,
                             const std::string &triple = "powerpc-unknown-freebsd") {
  int status = -1;
  run("llvm-mc -triple=" + triple + " -filetype=obj " + source_path + " -o " + object + " 2>&1",
      &status);
  return status == 0;
}

}  // namespace tarn_test
