// Offline previews of a recorded OPL write stream.
#pragma once
#include <string>
#include <vector>

#include "../machine.h"

namespace pcsim {

constexpr unsigned kWavRate = 44'100;

// "<us>.<3 digits> <reg> <value>" a line, register and value as two hex digits,
// after one '#' header line.
void write_opl_log_file(const std::vector<OplWrite>& writes, const std::string& path);

// Mono 16-bit PCM at kWavRate through AdPlug's CEmuopl, each write applied at
// the sample its emulated time falls on; one second of tail after the last.
void write_opl_wav_file(const std::vector<OplWrite>& writes, const std::string& path);

}  // namespace pcsim
