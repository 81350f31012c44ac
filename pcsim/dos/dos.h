// The emulated PC's DOS: the program loader (MZ and .COM) with the
// environment, the PSP and the memory arena, INT 20h and INT 21h, and what
// the program left: its console output and its exit code. It works on the
// guest's memory and registers handed to it; the CPU is the machine's.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bios_regs.h"
#include "dos_memory.h"
#include "guest_memory.h"

namespace pcsim {

class VideoAdapter;

class Dos {
 public:
  static constexpr uint16_t kArenaStart = 0x0800;  // below: vectors, BIOS data, the DOS kernel
  static constexpr uint16_t kArenaEnd = 0xA000;    // 640 KB
  static constexpr uint16_t kEnvSeg = 0x0F00;
  static constexpr uint16_t kPsp = 0x0FF0;  // an EXE's, so that the load segment is 1000h
  static constexpr uint16_t kLoadSeg = 0x1000;

  // The registers a program starts with.
  struct Entry {
    uint16_t cs, ss, ds, es;
    uint32_t eip, esp, eax, ebx, ecx, edx, esi, edi, ebp, eflags;
  };

  // The console goes through the video BIOS's teletype.
  Dos(GuestMemory& memory, VideoAdapter& console, bool refuse_allocation);

  // Loads the program into memory and builds its environment and PSP;
  // `parent_vectors` are INT 22h, 23h and 24h as the PSP saves them.
  // Throws std::runtime_error "path: problem".
  Entry load(const std::string& exe_path, const std::array<FarPtr, 3>& parent_vectors);

  // True: the program ended (exit_code() is set).
  bool handle_20();
  bool handle_21(BiosRegs& r);

  uint16_t program_segment() const { return program_seg_; }  // its CS, a multiple of 1000h
  uint16_t psp_segment() const { return psp_seg_; }
  const DosMemory& arena() const { return arena_; }
  const std::vector<uint8_t>& stdout_bytes() const { return stdout_bytes_; }
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  void output(uint8_t c);

  GuestMemory& mem_;
  VideoAdapter& console_;
  bool refuse_allocation_;
  DosMemory arena_{kArenaStart, kArenaEnd};
  uint16_t program_seg_ = kLoadSeg;
  uint16_t psp_seg_ = kPsp;  // a .COM's PSP is its code segment, kLoadSeg
  std::vector<uint8_t> stdout_bytes_;
  std::optional<int> exit_code_;
};

}  // namespace pcsim
