// Reading and writing the whole content of a test's file as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace filetest {

// The whole content of a file ("" when it cannot be opened).
inline std::string ReadBytes(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Makes `bytes` the whole content of a file (a file that cannot be made fails
// the test).
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace filetest
