// The emulated PC's DOS: the MZ and .COM loader with the PSP and the memory
// arena, and INT 21h.
#include "dos.h"

#include <algorithm>
#include <stdexcept>

#include "bios/bios_rom.h"
#include "dos_program.h"
#include "video/video_adapter.h"

namespace pcsim {

Dos::Dos(GuestMemory& memory, VideoAdapter& console, bool refuse_allocation)
    : mem_(memory), console_(console), refuse_allocation_(refuse_allocation) {}

Dos::Entry Dos::load(const std::string& exe_path, const std::array<FarPtr, 3>& parent_vectors) {
  DosProgram prog = DosProgram::read(exe_path);
  bool com = prog.kind == DosProgram::Kind::com;
  // Code must run in a segment that is a multiple of 1000h (see machine.cpp):
  // a .COM's PSP is its code segment; an EXE's image goes at the paragraph
  // after its PSP, and the load segment is moved up so that the header's CS
  // lands on such a segment.
  uint16_t load_seg = uint16_t(kLoadSeg + (0x1000 - prog.cs % 0x1000) % 0x1000);
  psp_seg_ = com ? kLoadSeg : uint16_t(load_seg - 0x10);
  uint32_t image_paras = (uint32_t(prog.image.size()) + 15) / 16;
  uint32_t avail = kArenaEnd - psp_seg_;
  uint32_t need = 0x10 + image_paras + prog.min_paragraphs;
  if (need > avail)
    throw std::runtime_error(exe_path + ": program needs more memory than conventional memory has");
  // A .COM gets all the memory there is, as DOS gives it the largest block.
  uint32_t wanted = 0x10 + image_paras + std::max(prog.max_paragraphs, prog.min_paragraphs);
  uint32_t block = com ? avail : std::min(avail, wanted);
  uint32_t image_at = com ? psp_seg_ * 16u + DosProgram::kComOrigin : load_seg * 16u;
  mem_.write_block(image_at, prog.image.data(), prog.image.size());
  for (const auto& rel : prog.relocations) {
    uint32_t lin = (load_seg + rel.segment) * 16u + rel.offset;
    mem_.write16(lin, uint16_t(mem_.read16(lin) + load_seg));
  }

  // Environment (just the program's name after the variables) and PSP.
  arena_.claim(kEnvSeg, 8);
  const char env[] = "COMSPEC=C:\\COMMAND.COM\0\0\x01\0C:\\LOADER.EXE";
  mem_.write_block(kEnvSeg * 16u, reinterpret_cast<const uint8_t*>(env), sizeof env);
  arena_.claim(psp_seg_, uint16_t(block));
  uint32_t psp = psp_seg_ * 16u;
  mem_.write16(psp + 0x00, 0x20CD);                      // INT 20h
  mem_.write16(psp + 0x02, uint16_t(psp_seg_ + block));  // first segment past the block
  for (int v = 0; v < 3; ++v) {                          // saved INT 22h/23h/24h
    mem_.write16(psp + 0x0A + 4 * v, parent_vectors[v].offset);
    mem_.write16(psp + 0x0C + 4 * v, parent_vectors[v].segment);
  }
  mem_.write16(psp + 0x16, psp_seg_);  // parent: itself, like COMMAND.COM
  mem_.write16(psp + 0x2C, kEnvSeg);
  mem_.write8(psp + 0x50, 0xCD);  // int 21h; retf
  mem_.write8(psp + 0x51, 0x21);
  mem_.write8(psp + 0x52, 0xCB);
  for (uint32_t i = 0; i < 0x24; ++i) mem_.write8(psp + 0x5C + i, 0);
  mem_.write8(psp + 0x80, 0);  // empty command tail
  mem_.write8(psp + 0x81, 0x0D);

  // A .COM's stack is the top of its segment with a zero word on it: a RET
  // from the program goes to PSP:0000h, the INT 20h there.
  uint16_t ss = com ? psp_seg_ : uint16_t(load_seg + prog.ss);
  uint16_t sp = com ? 0xFFFE : prog.sp;
  program_seg_ = com ? psp_seg_ : uint16_t(load_seg + prog.cs);
  if (com) mem_.write16(psp + 0xFFFE, 0);
  Entry e{};
  e.cs = program_seg_;
  e.eip = prog.ip;
  e.ss = ss;
  e.esp = sp;
  e.ds = e.es = psp_seg_;
  // What MS-DOS 5 leaves in the registers at a program's entry.
  e.eax = 0;
  e.ebx = 0;
  e.ecx = 0x00FF;
  e.edx = psp_seg_;
  e.esi = prog.ip;
  e.edi = sp;
  e.ebp = 0x091C;
  e.eflags = 0x0202;
  return e;
}

void Dos::output(uint8_t c) {
  stdout_bytes_.push_back(c);
  // DOS writes the console through the video BIOS teletype.
  BiosRegs t;
  t.eax = 0x0E00 | c;
  t.ebx = 0x0007;
  console_.int10(t, mem_);
}

bool Dos::handle_20() {
  exit_code_ = 0;
  return true;
}

bool Dos::handle_21(BiosRegs& r) {
  auto ok = [&] { r.set_flag(BiosRegs::CF, false); };
  auto err = [&](uint16_t code) {
    r.set_flag(BiosRegs::CF, true);
    r.set_ax(code);
  };
  switch (r.ah()) {
    case 0x00: exit_code_ = 0; return true;
    case 0x02:
      output(r.dl());
      r.set_al(r.dl());
      break;
    case 0x06:
      if (r.dl() != 0xFF) {
        output(r.dl());
        r.set_al(r.dl());
      } else {
        r.set_flag(BiosRegs::ZF, true);  // no console input
        r.set_al(0);
      }
      break;
    case 0x09: {
      uint32_t base = r.ds * 16u;
      for (uint32_t i = 0; i < 0x10000; ++i) {
        uint8_t c = mem_.read8(base + uint16_t(r.dx() + i));
        if (c == '$') break;
        output(c);
      }
      r.set_al('$');  // MS-DOS leaves AL = 24h
      break;
    }
    case 0x25: write_vector(mem_, r.al(), FarPtr{r.dx(), r.ds}); break;
    case 0x30:
      r.set_ax(0x0005);  // MS-DOS 5.00
      r.set_bx(0xFF00);  // OEM: Microsoft
      r.set_cx(0);
      break;
    case 0x35: {
      FarPtr v = read_vector(mem_, r.al());
      r.set_bx(v.offset);
      r.es = v.segment;
      break;
    }
    case 0x48: {
      uint16_t seg = 0, largest = 0;
      if (refuse_allocation_) {
        err(DosMemory::no_memory);
        r.set_bx(0);
      } else if (arena_.allocate(r.bx(), seg, largest) == DosMemory::ok) {
        ok();
        r.set_ax(seg);
      } else {
        err(DosMemory::no_memory);
        r.set_bx(largest);
      }
      break;
    }
    case 0x49: {
      auto e = arena_.release(r.es);
      if (e == DosMemory::ok) ok();
      else err(e);
      break;
    }
    case 0x4A: {
      uint16_t largest = 0;
      auto e = arena_.resize(r.es, r.bx(), largest);
      if (e == DosMemory::ok) {
        ok();
      } else {
        err(e);
        if (e == DosMemory::no_memory) r.set_bx(largest);
      }
      if (e == DosMemory::ok && r.es == psp_seg_) {  // keep the PSP's memory-size word true
        mem_.write16(psp_seg_ * 16u + 2, uint16_t(psp_seg_ + r.bx()));
      }
      break;
    }
    case 0x4C: exit_code_ = r.al(); return true;
    case 0x51:
    case 0x62: r.set_bx(psp_seg_); break;
    default: err(0x0001);  // invalid function
  }
  return false;
}

}  // namespace pcsim
