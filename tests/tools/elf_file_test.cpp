// The host's one ELF reader (tools/common/elf_file.h), on the loader's own
// link and on that link broken in each of the ways the reader checks; and
// mzwrite, which stands on it, refusing the same files in one line.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "common/elf_file.h"
#include "subprocess.h"

namespace {

using tooltest::Bytes;

// The file is read once, on the first call, and the tests share the result by const reference. A
// test that wants a broken file has to patch its own copy.
const Bytes& template_elf() {
  static const Bytes b = tools::read_file(LOADER_TEMPLATE_ELF);
  return b;
}

// Copies the value out with memcpy because `at` need not be aligned for T. There is no bounds
// check: `at + sizeof(T)` must lie within `b`.
template <typename T>
T get(const Bytes& b, std::size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
// T decides how many bytes are overwritten, so callers spell it out. In put<std::uint16_t>(b, ...,
// 20) a deduced int would write four bytes and spoil the header field that follows too.
template <typename T>
void put(Bytes& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// Where the section header of the first section of `type` lies in the file.
std::size_t section_header_at(const Bytes& elf, std::uint32_t type) {
  auto eh = get<Elf32_Ehdr>(elf, 0);
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    std::size_t at = eh.e_shoff + std::size_t(i) * sizeof(Elf32_Shdr);
    if (get<Elf32_Shdr>(elf, at).sh_type == type) return at;
  }
  // ADD_FAILURE marks the test failed but lets it run on, so a value must still be returned.
  // Offset 0 is the ELF header, never a section header.
  ADD_FAILURE() << "no section of type " << type;
  return 0;
}

TEST(ElfFile, ReadsTheLoadersLinkAsMzwriteWroteIt) {
  tools::ElfFile elf = tools::ElfFile::read(LOADER_TEMPLATE_ELF);
  Bytes exe = tools::read_file(LOADER_TEMPLATE_EXE);
  EXPECT_EQ(elf.sections().size(), elf.header().e_shnum);
  EXPECT_TRUE(elf.has_symbol_table());
  // The image after mzwrite's 32-byte header ends where the link says, and
  // begins with the code.
  ASSERT_TRUE(elf.symbol("__image_end"));
  EXPECT_EQ(*elf.symbol("__image_end") + 32, exe.size());
  const Elf32_Shdr* text = nullptr;
  for (const auto& s : elf.sections())
    if (s.sh_type == SHT_PROGBITS && (s.sh_flags & SHF_EXECINSTR)) text = &s;
  ASSERT_TRUE(text);
  Bytes code = elf.section_bytes(*text);
  // Must stop the test if it fails, since std::equal below reads code.size() bytes of `exe`
  // without checking its end.
  ASSERT_GE(exe.size(), 32 + text->sh_addr + code.size());
  EXPECT_TRUE(std::equal(code.begin(), code.end(), exe.begin() + 32 + text->sh_addr));
  EXPECT_FALSE(elf.symbol("no_such_symbol"));
  // C++ names come as stored: mangled.
  bool mangled = false;
  for (const auto& s : elf.symbols()) mangled = mangled || s.name.rfind("_Z", 0) == 0;
  EXPECT_TRUE(mangled);
}

TEST(ElfFile, BrokenFilesAreOneFailureNamingTheFile) {
  const Bytes& good = template_elf();
  auto eh = get<Elf32_Ehdr>(good, 0);
  std::size_t symtab = section_header_at(good, SHT_SYMTAB);
  // Each change is made to a fresh copy, so a case carries one defect and `good` stays intact for
  // the next.
  auto patched = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // The cuts are placed to get past the earlier checks: 40 bytes hold the identification and
  // machine fields but not the whole 52-byte Elf32_Ehdr, and e_shoff + 20 ends halfway through the
  // first 40-byte section header. Offsets of 0xFFFFFF00 lie only 256 bytes below 2^32, where a
  // 32-bit sum of offset and size can wrap round to a small number.
  struct Case {
    std::string name;
    Bytes bytes;
    std::string problem;
  } cases[] = {
      {"garbage.elf", Bytes{'n', 'o', ' ', 'E', 'L', 'F', '\n'}, "not a 32-bit i386 ELF file"},
      {"empty.elf", {}, "not a 32-bit i386 ELF file"},
      {"magic_only.elf", Bytes(good.begin(), good.begin() + 40), "truncated ELF"},
      {"cut_sections.elf", Bytes(good.begin(), good.begin() + eh.e_shoff + 20), "truncated ELF"},
      {"class64.elf", patched([](Bytes& b) { b[EI_CLASS] = ELFCLASS64; }), "not a 32-bit i386 ELF file"},
      {"big_endian.elf", patched([](Bytes& b) { b[EI_DATA] = ELFDATA2MSB; }), "not a 32-bit i386 ELF file"},
      {"x86_64.elf", patched([](Bytes& b) { put<std::uint16_t>(b, offsetof(Elf32_Ehdr, e_machine), EM_X86_64); }),
       "not a 32-bit i386 ELF file"},
      {"shentsize.elf", patched([](Bytes& b) { put<std::uint16_t>(b, offsetof(Elf32_Ehdr, e_shentsize), 20); }),
       "bad section header entry size 20"},
      {"phoff.elf", patched([](Bytes& b) { put<std::uint32_t>(b, offsetof(Elf32_Ehdr, e_phoff), 0xFFFFFF00); }),
       "truncated ELF"},
      {"no_strtab.elf",
       patched([&](Bytes& b) { put<std::uint32_t>(b, symtab + offsetof(Elf32_Shdr, sh_link), 99); }),
       "bad symbol table (no string table)"},
      {"symtab_past.elf",
       patched([&](Bytes& b) { put<std::uint32_t>(b, symtab + offsetof(Elf32_Shdr, sh_offset), 0xFFFFFF00); }),
       "truncated ELF"},
      {"short_strtab.elf", patched([&](Bytes& b) {
         // sh_link of the symbol table is the section index of its string table, so that header
         // lies sh_link entries after e_shoff. With the size cut to 4, names stored from offset 4
         // on fall outside the table.
         std::size_t strtab = eh.e_shoff + get<Elf32_Shdr>(b, symtab).sh_link * sizeof(Elf32_Shdr);
         put<std::uint32_t>(b, strtab + offsetof(Elf32_Shdr, sh_size), 4);
       }),
       "bad symbol name"},
  };
  tooltest::ScratchDir dir;
  for (const auto& c : cases) {
    std::string path = dir.write(c.name, c.bytes);
    try {
      tools::ElfFile::read(path);
      ADD_FAILURE() << c.name << " was read";
    } catch (const tools::Failure& e) { EXPECT_EQ(std::string(e.what()), path + ": " + c.problem); }
    // mzwrite: the same line, status 1, no output file.
    auto r = tooltest::run({MZWRITE_PATH, path, dir.path("OUT.EXE")});
    // The same OUT.EXE path serves all cases, which works because no case may create it.
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, "mzwrite: " + path + ": " + c.problem + "\n");
    EXPECT_FALSE(dir.exists("OUT.EXE")) << c.name;
  }
  try {
    tools::ElfFile::read(dir.path("missing.elf"));
    ADD_FAILURE() << "missing.elf was read";
  } catch (const tools::Failure& e) {
    // Only the start of the message is compared; what follows "cannot open" is left free.
    EXPECT_EQ(std::string(e.what()).rfind(dir.path("missing.elf") + ": cannot open", 0), 0u) << e.what();
  }
}

}  // namespace
