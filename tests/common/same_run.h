// One configuration run twice, every instruction one by one (the reference)
// and with idle fast-forward, and everything the two runs leave compared:
// how and where they stopped, counts per function, phases, every port
// access and service call with its instruction and time, the OPL writes,
// video memory, DAC and text screen.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "machine.h"

namespace same_run {

// Builds two machines from one configuration, drives each to its stop, and turns differences
// between them into non-fatal gtest failures. expect_same_run gets both through run_once, which
// differs only in the exact flag and the optional pauses, then reads their logs and final state
// side by side. Each Run owns its machine, so what a run left behind stays readable for as long as
// the Run lives.
struct Run {
  std::unique_ptr<pcsim::Machine> machine;
  pcsim::StopReason stop;
};

// `pause_every_ns`: the run goes in steps of run_until_time, which must not
// change it.
inline Run run_once(pcsim::MachineConfig config, bool exact, const std::string& exe, const std::string& elf,
                    uint64_t pause_every_ns = 0) {
  // The configuration came by value, so setting the flag here leaves the caller's copy as it was
  // for the other run.
  config.exact = exact;
  Run r{std::make_unique<pcsim::Machine>(config), pcsim::StopReason::halted};
  r.machine->load(exe, elf);
  if (!pause_every_ns) {
    r.stop = r.machine->run();
    return r;
  }
  // The target is reckoned anew from the machine's present time, so it always lies ahead: with
  // steps of 1000 ns, a pause at 1010 ns makes the next target 2010. Any stop reason other than
  // paused ends the loop and is the one kept.
  do r.stop = r.machine->run_until_time(r.machine->time_ns() + pause_every_ns);
  while (r.stop == pcsim::StopReason::paused);
  return r;
}

// expect_same_run compares these texts, not the fields, so a field left out here would go
// unchecked. With 32-bit ints the longest text is 126 characters; snprintf would cut a longer one,
// and differences past the cut would be lost.
inline std::string describe(const pcsim::PortAccess& a) {
  char b[128];
  std::snprintf(b, sizeof b, "%s %04X=%04X w%u at instruction %llu, %llu ns, phase %d, x%u",
                a.write ? "OUT" : "IN", a.port, a.value, a.width, (unsigned long long)a.instruction,
                (unsigned long long)a.time_ns, a.phase, a.repeat);
  return b;
}

inline bool same_regs(const pcsim::BiosRegs& a, const pcsim::BiosRegs& b) {
  // The flags count too, so a service that answers through the carry flag is covered.
  return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx && a.esi == b.esi &&
         a.edi == b.edi && a.ebp == b.ebp && a.ds == b.ds && a.es == b.es && a.eflags == b.eflags;
}

// Returns how much of the fast run fast-forward credited, for the caller to
// check that the case exercised it.
inline uint64_t expect_same_run(const pcsim::MachineConfig& config, const std::string& exe, const std::string& elf,
                                uint64_t fast_pause_every_ns = 0) {
  Run ref = run_once(config, true, exe, elf);
  Run fast = run_once(config, false, exe, elf, fast_pause_every_ns);
  pcsim::Machine& a = *ref.machine;
  pcsim::Machine& b = *fast.machine;
  // Shows that the reference really ran without fast-forward; otherwise the comparison would prove
  // nothing.
  EXPECT_EQ(a.fast_forwarded_instructions(), 0u);
  EXPECT_EQ(ref.stop, fast.stop) << to_string(ref.stop) << " / " << to_string(fast.stop);
  EXPECT_EQ(a.fault_description(), b.fault_description());
  EXPECT_EQ(a.exit_code(), b.exit_code());
  EXPECT_EQ(a.stdout_bytes(), b.stdout_bytes());
  EXPECT_EQ(a.instructions(), b.instructions());
  EXPECT_EQ(a.time_ns(), b.time_ns());
  EXPECT_EQ(a.instructions_per_function(), b.instructions_per_function());
  EXPECT_EQ(a.retrace_waits_seen(), b.retrace_waits_seen());
  EXPECT_EQ(a.video_mode(), b.video_mode());
  EXPECT_EQ(a.keyboard_acknowledge_pulses(), b.keyboard_acknowledge_pulses());
  EXPECT_EQ(a.bios_keyboard_buffer(), b.bios_keyboard_buffer());

  const auto &ma = a.phase_marks(), &mb = b.phase_marks();
  EXPECT_EQ(ma.size(), mb.size());
  // A size mismatch does not stop the function, so the loop keeps to the shared part: with 5 and 7
  // marks it compares 0 to 4.
  for (size_t i = 0; i < std::min(ma.size(), mb.size()); ++i)
    EXPECT_TRUE(ma[i].name == mb[i].name && ma[i].instruction == mb[i].instruction &&
                ma[i].time_ns == mb[i].time_ns)
        << "phase " << ma[i].name << " at " << ma[i].instruction << " / " << mb[i].name << " at "
        << mb[i].instruction;

  const auto &pa = a.port_log(), &pb = b.port_log();
  EXPECT_EQ(pa.size(), pb.size());
  EXPECT_EQ(a.port_log_dropped(), b.port_log_dropped());
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    std::string da = describe(pa[i]), db = describe(pb[i]);
    if (da != db) {
      ADD_FAILURE() << "port access " << i << ": " << da << " / " << db;
      // One difference tends to shift all that follows, so only the first is reported.
      break;
    }
  }

  const auto &sa = a.service_log(), &sb = b.service_log();
  EXPECT_EQ(sa.size(), sb.size());
  EXPECT_EQ(a.service_log_dropped(), b.service_log_dropped());
  for (size_t i = 0; i < std::min(sa.size(), sb.size()); ++i) {
    bool same = sa[i].instruction == sb[i].instruction && sa[i].time_ns == sb[i].time_ns &&
                sa[i].vector == sb[i].vector && sa[i].phase == sb[i].phase && sa[i].repeat == sb[i].repeat &&
                same_regs(sa[i].in, sb[i].in) && same_regs(sa[i].out, sb[i].out);
    if (!same) {
      // The int casts make a byte-sized field print as a number, not as a character.
      ADD_FAILURE() << "service call " << i << ": INT " << int(sa[i].vector) << " at " << sa[i].instruction << " x"
                    << sa[i].repeat << " / INT " << int(sb[i].vector) << " at " << sb[i].instruction << " x"
                    << sb[i].repeat;
      break;
    }
  }

  const auto &oa = a.opl_writes(), &ob = b.opl_writes();
  EXPECT_EQ(oa.size(), ob.size());
  for (size_t i = 0; i < std::min(oa.size(), ob.size()); ++i) {
    if (oa[i].time_ns != ob[i].time_ns || oa[i].reg != ob[i].reg || oa[i].value != ob[i].value) {
      ADD_FAILURE() << "OPL write " << i << ": " << oa[i].time_ns << " ns " << int(oa[i].reg) << "="
                    << int(oa[i].value) << " / " << ob[i].time_ns << " ns " << int(ob[i].reg) << "="
                    << int(ob[i].value);
      break;
    }
  }
  // Comparing inside EXPECT_TRUE keeps a failure to one line, where EXPECT_EQ would print the
  // contents.
  EXPECT_TRUE(a.video_ram() == b.video_ram()) << "video memory differs";
  EXPECT_TRUE(a.dac() == b.dac()) << "DAC differs";
  EXPECT_TRUE(a.text_screen() == b.text_screen()) << "text screen differs";
  EXPECT_EQ(a.instructions_between_timer_irqs(0x7000), b.instructions_between_timer_irqs(0x7000));
  // Zero means that nothing was skipped, so equal results say nothing about fast-forward.
  return b.fast_forwarded_instructions();
}

}  // namespace same_run
