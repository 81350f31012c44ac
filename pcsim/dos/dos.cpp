// The emulated PC's DOS: the MZ loader with the PSP and the memory arena,
// and INT 21h.
#include "dos_program.h"
#include "machine_impl.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pcsim {

void Machine::Impl::load(const std::string& exe_path, const std::string& elf_path) {
  if (loaded) throw std::runtime_error(exe_path + ": a program is already loaded");
  DosProgram prog = DosProgram::read(exe_path);
  bool com = prog.kind == DosProgram::Kind::com;
  // Code must run in a segment that is a multiple of 1000h (see machine.cpp):
  // a .COM's PSP is its code segment; an EXE's image goes at the paragraph
  // after its PSP, and the load segment is moved up so that the header's CS
  // lands on such a segment.
  uint16_t load_seg = uint16_t(kLoadSeg + (0x1000 - prog.cs % 0x1000) % 0x1000);
  psp_seg = com ? kLoadSeg : uint16_t(load_seg - 0x10);
  uint32_t image_paras = (uint32_t(prog.image.size()) + 15) / 16;
  uint32_t avail = kArenaEnd - psp_seg;
  uint32_t need = 0x10 + image_paras + prog.min_paragraphs;
  if (need > avail) throw std::runtime_error(exe_path + ": program needs more memory than conventional memory has");
  // A .COM gets all the memory there is, as DOS gives it the largest block.
  uint32_t wanted = 0x10 + image_paras + std::max(prog.max_paragraphs, prog.min_paragraphs);
  uint32_t block = com ? avail : std::min(avail, wanted);
  uint32_t image_at = com ? psp_seg * 16u + DosProgram::kComOrigin : load_seg * 16u;
  std::memcpy(&mem[image_at], prog.image.data(), prog.image.size());
  for (const auto& rel : prog.relocations) {
    uint32_t lin = (load_seg + rel.segment) * 16u + rel.offset;
    uint16_t v = uint16_t(mem[lin] | mem[lin + 1] << 8) + load_seg;
    mem[lin] = v & 0xFF;
    mem[lin + 1] = v >> 8;
  }

  // Environment (just the program's name after the variables) and PSP.
  arena.claim(kEnvSeg, 8);
  const char env[] = "COMSPEC=C:\\COMMAND.COM\0\0\x01\0C:\\LOADER.EXE";
  std::memcpy(&mem[kEnvSeg * 16u], env, sizeof env);
  arena.claim(psp_seg, uint16_t(block));
  uint8_t* psp = &mem[psp_seg * 16u];
  psp[0] = 0xCD; psp[1] = 0x20;                            // INT 20h
  psp[2] = uint8_t((psp_seg + block) & 0xFF);              // first segment past the block
  psp[3] = uint8_t((psp_seg + block) >> 8);
  for (int v = 0; v < 3; ++v) {                            // saved INT 22h/23h/24h
    FarPtr p = stub[0x22 + v];
    std::memcpy(psp + 0x0A + 4 * v, &p, 4);
  }
  psp[0x16] = psp_seg & 0xFF; psp[0x17] = psp_seg >> 8;    // parent: itself, like COMMAND.COM
  psp[0x2C] = kEnvSeg & 0xFF; psp[0x2D] = kEnvSeg >> 8;
  psp[0x50] = 0xCD; psp[0x51] = 0x21; psp[0x52] = 0xCB;    // int 21h; retf
  std::memset(psp + 0x5C, 0, 0x24);
  psp[0x80] = 0;                                           // empty command tail
  psp[0x81] = 0x0D;

  // A .COM's stack is the top of its segment with a zero word on it: a RET
  // from the program goes to PSP:0000h, the INT 20h there.
  uint16_t ss = com ? psp_seg : uint16_t(load_seg + prog.ss);
  uint16_t sp = com ? 0xFFFE : prog.sp;
  program_seg = com ? psp_seg : uint16_t(load_seg + prog.cs);
  prog_base = uint32_t(program_seg) * 16;
  if (com) mem[psp_seg * 16u + 0xFFFE] = mem[psp_seg * 16u + 0xFFFF] = 0;
  auto wr16 = [&](int reg, uint16_t v) { uc_reg_write(uc, reg, &v); };
  auto wr32 = [&](int reg, uint32_t v) { uc_reg_write(uc, reg, &v); };
  wr16(UC_X86_REG_CS, program_seg);
  wr32(UC_X86_REG_EIP, prog.ip);
  wr16(UC_X86_REG_SS, ss);
  wr32(UC_X86_REG_ESP, sp);
  wr16(UC_X86_REG_DS, psp_seg);
  wr16(UC_X86_REG_ES, psp_seg);
  wr16(UC_X86_REG_FS, 0);
  wr16(UC_X86_REG_GS, 0);
  // What MS-DOS 5 leaves in the registers at a program's entry.
  wr32(UC_X86_REG_EAX, 0);
  wr32(UC_X86_REG_EBX, 0);
  wr32(UC_X86_REG_ECX, 0x00FF);
  wr32(UC_X86_REG_EDX, psp_seg);
  wr32(UC_X86_REG_ESI, prog.ip);
  wr32(UC_X86_REG_EDI, sp);
  wr32(UC_X86_REG_EBP, 0x091C);
  wr32(UC_X86_REG_EFLAGS, 0x0202);

  if (!elf_path.empty()) {
    symbols = ElfSymbols::read(elf_path);
    const auto& labels = symbols.code_labels();
    uint32_t end = std::min<uint32_t>(symbols.code_end(), 0x10000);
    for (size_t i = 0; i < labels.size(); ++i) {
      uint32_t from = labels[i].first;
      if (from >= end) break;
      uint32_t to = i + 1 < labels.size() ? std::min(labels[i + 1].first, end) : end;
      uint16_t idx = uint16_t(func_names.size());
      func_names.push_back(labels[i].second);
      func_start.push_back(from);
      for (uint32_t o = from; o < to; ++o) code_table[o] = idx;
    }
    func_counts.assign(func_names.size(), 0);
    func_entries.assign(func_names.size(), 0);
  }

  MemView m(*this);
  for (uint16_t word : cfg.type_ahead) bios_keyboard::push(m, word);
  for (size_t i = 0; i < cfg.phases.size(); ++i) {
    uint32_t off = symbol_offset(cfg.phases[i].second);
    watch(off).phases.push_back(int(i));
  }
  for (size_t i = 0; i < cfg.keys.size(); ++i) {
    const KeyEvent& k = cfg.keys[i];
    if (k.at_us) {
      trigger_key(i, *k.at_us * 1000);
    } else {
      watch(symbol_offset(k.on_symbol)).keys.push_back(i);
    }
  }
  for (unsigned n = 0; n < 256; ++n) ivt_at_start[n] = ivt(uint8_t(n));
  loaded = true;
}

void Machine::Impl::dos_output(uint8_t c) {
  stdout_bytes.push_back(c);
  // DOS writes the console through the video BIOS teletype.
  BiosRegs t;
  t.eax = 0x0E00 | c;
  t.ebx = 0x0007;
  video->int10(t, view);
}

bool Machine::Impl::handle_21(BiosRegs& r) {
  auto ok = [&] { r.set_flag(BiosRegs::CF, false); };
  auto err = [&](uint16_t code) {
    r.set_flag(BiosRegs::CF, true);
    r.set_ax(code);
  };
  switch (r.ah()) {
    case 0x00:
      exit_code = 0;
      return true;
    case 0x02:
      dos_output(r.dl());
      r.set_al(r.dl());
      break;
    case 0x06:
      if (r.dl() != 0xFF) {
        dos_output(r.dl());
        r.set_al(r.dl());
      } else {
        r.set_flag(BiosRegs::ZF, true);  // no console input
        r.set_al(0);
      }
      break;
    case 0x09: {
      uint32_t base = r.ds * 16u;
      for (uint32_t i = 0; i < 0x10000; ++i) {
        uint8_t c = view.read8(base + uint16_t(r.dx() + i));
        if (c == '$') break;
        dos_output(c);
      }
      r.set_al('$');  // MS-DOS leaves AL = 24h
      break;
    }
    case 0x25: set_ivt(r.al(), FarPtr{r.dx(), r.ds}); break;
    case 0x30:
      r.set_ax(0x0005);  // MS-DOS 5.00
      r.set_bx(0xFF00);  // OEM: Microsoft
      r.set_cx(0);
      break;
    case 0x35: {
      FarPtr v = ivt(r.al());
      r.set_bx(v.offset);
      r.es = v.segment;
      break;
    }
    case 0x48: {
      uint16_t seg = 0, largest = 0;
      if (cfg.dos_refuse_allocation) {
        err(DosMemory::no_memory);
        r.set_bx(0);
      } else if (arena.allocate(r.bx(), seg, largest) == DosMemory::ok) {
        ok();
        r.set_ax(seg);
      } else {
        err(DosMemory::no_memory);
        r.set_bx(largest);
      }
      break;
    }
    case 0x49: {
      auto e = arena.release(r.es);
      if (e == DosMemory::ok) ok(); else err(e);
      break;
    }
    case 0x4A: {
      uint16_t largest = 0;
      auto e = arena.resize(r.es, r.bx(), largest);
      if (e == DosMemory::ok) {
        ok();
      } else {
        err(e);
        if (e == DosMemory::no_memory) r.set_bx(largest);
      }
      if (e == DosMemory::ok && r.es == psp_seg) {  // keep the PSP's memory-size word true
        view.write16(psp_seg * 16u + 2, uint16_t(psp_seg + r.bx()));
      }
      break;
    }
    case 0x4C:
      exit_code = r.al();
      return true;
    case 0x51:
    case 0x62:
      r.set_bx(psp_seg);
      break;
    default:
      err(0x0001);  // invalid function
  }
  return false;
}

}  // namespace pcsim
