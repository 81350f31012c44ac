// A loader made by the kit is known to the emulated PC by its code, which is
// the template's: `pcsim run MY.EXE` alone in its folder gets the template's
// symbols, so its phases, the wait and symbol triggers work without --elf.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "../tools/subprocess.h"
#include "common/elf_file.h"
#include "dos/dos_program.h"
#include "loader_fixture.h"
#include "program_symbols.h"
#include "show_phases.h"

namespace kittest {
namespace {

// The template with one byte of its code, or of the word mkloader writes
// into the code, changed.
kit::Bytes with_byte_flipped(kit::Bytes exe, std::uint32_t image_offset) {
  exe[kit::mz_header_bytes + image_offset] ^= 0x5A;
  return exe;
}

TEST(LoaderSymbols, KitLoadersAreKnownByTheTemplatesCode) {
  tooltest::ScratchDir dir;
  const auto& t = linked_template();
  std::uint32_t word = t.layout.program_paragraphs_at;
  struct Case {
    std::string what, exe;
    bool known;
  } cases[] = {
      {"the template", LOADER_TEMPLATE_EXE, true},
      {"the build's loader", LOADER_EXE, true},
      // Another song moves the image's end and with it the start-up's word.
      {"other assets, a longer song",
       dir.write("LONG.EXE", kit::write_loader_image(t, pattern_assets(song_of_size(9000)))), true},
      {"the start-up's word changed", dir.write("WORD.EXE", with_byte_flipped(t.exe, word + 1)), true},
      {"the byte after that word changed", dir.write("NEXT.EXE", with_byte_flipped(t.exe, word + 2)), false},
      {"the first code byte changed", dir.write("FIRST.EXE", with_byte_flipped(t.exe, 0)), false},
  };
  auto elf = tools::ElfFile::read(LOADER_TEMPLATE_ELF);
  for (const auto& c : cases) {
    std::string mismatch = pcsim::code_mismatch(pcsim::DosProgram::read(c.exe), elf);
    EXPECT_EQ(mismatch.empty(), c.known) << c.what << ": " << mismatch;
  }
}

// The phases of a JSON report, by name, and the millisecond each began.
std::vector<std::pair<std::string, double>> phases_of(const std::string& json) {
  std::vector<std::pair<std::string, double>> out;
  std::regex mark(R"re(\{"name": "([a-z_]+)", "ms": ([0-9.]+),)re");
  for (std::sregex_iterator it(json.begin(), json.end(), mark), end; it != end; ++it)
    out.push_back({(*it)[1], std::stod((*it)[2])});
  return out;
}

TEST(LoaderSymbols, KitLoaderAloneRunsWithPhasesAndSymbolTriggers) {
  tooltest::ScratchDir dir;
  std::string exe = dir.write("MY.EXE", kit::write_loader_image(linked_template(), pattern_assets(short_song())));
  std::vector<std::string> shown;  // every phase but the exit for want of a card
  for (const auto& [name, function] : pcsim::show_phases())
    if (name != "no_card_exit") shown.push_back(name);
  struct Case {
    std::vector<std::string> keys;
    double wait_ms;  // from the wait's start to the fade's
  } cases[] = {{{}, 0}, {{"--keys", "wait+300ms:01,81"}, 300}, {{"--keys", "key_available+120ms:01,81"}, 120}};
  for (const auto& c : cases) {
    std::vector<std::string> argv = {PCSIM, "run", exe, "--json", "--max-seconds", "30"};
    argv.insert(argv.end(), c.keys.begin(), c.keys.end());
    auto r = tooltest::run(argv, 60000);
    SCOPED_TRACE(c.keys.empty() ? "default keys" : c.keys[1]);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("\"elf\": \"" LOADER_TEMPLATE_ELF "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"exit_code\": 0,"), std::string::npos) << r.out;
    auto phases = phases_of(r.out);
    std::vector<std::string> names;
    std::map<std::string, double> at;
    for (const auto& [name, ms] : phases) names.push_back(name), at[name] = ms;
    EXPECT_EQ(names, shown) << r.out;
    // The Esc comes the given time after the wait begins (the fade begins
    // within a few milliseconds of it: a keyboard IRQ and the key's check).
    EXPECT_GE(at["fade"] - at["waiting"], c.wait_ms);
    EXPECT_LT(at["fade"] - at["waiting"], c.wait_ms + 60);
  }
}

}  // namespace
}  // namespace kittest
