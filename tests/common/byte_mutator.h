// The byte edits every fuzz test here makes to a valid file: bits flipped,
// bytes set, inserted and removed, runs cut and copied elsewhere, the end cut
// off. What differs from format to format is described by a Mutation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace fuzzing {

struct Mutation {
  // Bytes that reach the format's corners (markup, escapes, status bytes);
  // they make `spice_share` of the values written, random bytes the rest.
  std::string_view spice;
  double spice_share = 0.5;
  // A third of the edits land in [hot_begin, hot_end) when it is not empty:
  // the header that decides how the rest is read.
  std::size_t hot_begin = 0, hot_end = 0;
  int most_edits = 4;            // 1 to this many edits an input
  std::size_t longest_run = 64;  // of the runs cut or copied
  bool digit_runs = false;       // also insert runs of digits (numeric parameters)
};

inline std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> in, std::mt19937& rng, const Mutation& how) {
  auto pick = [&](std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const int edits = 1 + int(pick(std::size_t(how.most_edits)));
  for (int e = 0; e < edits; ++e) {
    std::size_t at = (how.hot_end > how.hot_begin && pick(3) == 0)
                         ? how.hot_begin + pick(how.hot_end - how.hot_begin)
                         : pick(in.size() + 1);
    if (at >= in.size() && !in.empty()) at = in.size() - 1;
    const bool spiced = !how.spice.empty() && std::uniform_real_distribution<double>(0, 1)(rng) < how.spice_share;
    const std::uint8_t value = spiced ? std::uint8_t(how.spice[pick(how.spice.size())]) : std::uint8_t(pick(256));
    const std::size_t run = std::min(pick(how.longest_run) + 1, in.size() - std::min(at, in.size()));
    switch (pick(how.digit_runs ? 8 : 7)) {
      case 0:
        if (!in.empty()) in[at] ^= std::uint8_t(1u << pick(8));
        break;
      case 1:
        if (!in.empty()) in[at] = value;
        break;
      case 2: in.insert(in.begin() + std::ptrdiff_t(std::min(at, in.size())), value); break;
      case 3:
        if (!in.empty()) in.erase(in.begin() + std::ptrdiff_t(at));
        break;
      case 4:
        in.erase(in.begin() + std::ptrdiff_t(std::min(at, in.size())),
                 in.begin() + std::ptrdiff_t(std::min(at, in.size()) + run));
        break;
      case 5: {  // a run copied elsewhere: repeated records, split chunks
        std::vector<std::uint8_t> piece(in.begin() + std::ptrdiff_t(std::min(at, in.size())),
                                        in.begin() + std::ptrdiff_t(std::min(at, in.size()) + run));
        std::size_t to = pick(in.size() + 1);
        in.insert(in.begin() + std::ptrdiff_t(to), piece.begin(), piece.end());
        break;
      }
      case 7: {
        std::vector<std::uint8_t> digits(1 + pick(12), std::uint8_t('0' + pick(10)));
        in.insert(in.begin() + std::ptrdiff_t(std::min(at, in.size())), digits.begin(), digits.end());
        break;
      }
      default: in.resize(pick(in.size() + 1)); break;
    }
  }
  return in;
}

}  // namespace fuzzing
