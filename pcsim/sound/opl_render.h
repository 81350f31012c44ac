// Offline previews of a recorded OPL write stream.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../config.h"

namespace pcsim {

constexpr unsigned kWavRate = 44'100;

// "<us>.<3 digits> <reg> <value>" a line, register and value as two hex digits,
// after one '#' header line.
std::vector<uint8_t> opl_log_bytes(const std::vector<OplWrite>& writes);
void write_opl_log_file(const std::vector<OplWrite>& writes, const std::string& path);

// Mono 16-bit PCM at kWavRate through AdPlug's CEmuopl, each write applied at
// the sample its emulated time falls on; one second of tail after the last.
// `path` names the file in the message of a song too long for a WAV.
std::vector<uint8_t> opl_wav_bytes(const std::vector<OplWrite>& writes, const std::string& path);
void write_opl_wav_file(const std::vector<OplWrite>& writes, const std::string& path);

// The `samples` samples from `origin_ns` on, as write_opl_wav_file renders
// them: the writes up to `origin_ns` set the chip up before the first sample.
// They reach `sink` in pieces, so that a long song needs no buffer of its own.
void render_opl_pcm(const std::vector<OplWrite>& writes, uint64_t origin_ns, uint64_t samples,
                    const std::function<void(const int16_t* pcm, size_t n)>& sink);

// The 44-byte RIFF header of a mono 16-bit WAV at kWavRate that holds
// `samples` samples.
std::vector<uint8_t> wav_header(uint64_t samples);

}  // namespace pcsim
