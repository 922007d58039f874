// Fuzz target: picture formatting, the width step and reading numbers. The
// input is "value|picture|base|width"; any part may be missing or damaged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/numbers.h"

using namespace quen::lib;

namespace {

std::string Part(const std::string& s, size_t* at) {
  if (*at > s.size()) return {};
  const size_t bar = s.find('|', *at);
  const std::string p = s.substr(*at, bar == std::string::npos ? std::string::npos : bar - *at);
  *at = bar == std::string::npos ? s.size() + 1 : bar + 1;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  in = in.c_str();  // texts end at their first zero
  size_t at = 0;
  const std::string value = Part(in, &at);
  const std::string picture = Part(in, &at);
  const int base = std::atoi(Part(in, &at).c_str());
  const int width = std::atoi(Part(in, &at).c_str()) % 40000;
  const std::string out = FitWidth(FormatPicture(value, picture, base), width);
  if (width > 0 && out.size() != static_cast<size_t>(width)) std::abort();
  bool ok = false;
  (void)ParseNumberText(value.c_str(), base, '.', ',', &ok);
  (void)ParseNumberText(value.c_str(), base, ',', '.', &ok);
  return 0;
}
