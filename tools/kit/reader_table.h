// What every room's table of readers shares: the extensions of a row as one
// string of words, and the list of formats as messages and --help spell it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kit {

// Whether `word` is one of the space-separated `words` ("bmp dib").
inline bool has_word(std::string_view words, std::string_view word) {
  while (!words.empty()) {
    std::size_t end = words.find(' ');
    if (words.substr(0, end) == word) return true;
    if (end == std::string_view::npos) break;
    words.remove_prefix(end + 1);
  }
  return false;
}

// The names joined by ", ", the last by `last`: " or " gives "PNG, PCX, GIF
// or BMP", ", or " "CMF, MIDI, or notation", " nor " "A, B nor C".
inline std::string join_list(const std::vector<std::string>& names, std::string_view last) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += i + 1 == names.size() ? last : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace kit
