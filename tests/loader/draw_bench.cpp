// make bench: instructions per pixel of the picture draw, per adapter family.
#include <cstdio>

#include "draw_cost.h"

// Measures each row on a fresh emulated machine and prints its cost at once, so rows before a
// failure still appear.
int main() {
  using pcsim::AdapterFamily;
  struct Row {
    const char* name;
    AdapterFamily family;
    // Passed on as vesa_granularity_kb for every family; the table varies it only between the two
    // VESA rows.
    unsigned granularity_kb;
  };
  const Row rows[] = {{"et4000", AdapterFamily::et4000, 64},
                      {"et3000", AdapterFamily::et3000, 64},
                      {"trident", AdapterFamily::trident, 64},
                      {"paradise", AdapterFamily::paradise, 64},
                      {"vesa (64 KB windows)", AdapterFamily::vesa, 64},
                      {"vesa (4 KB windows)", AdapterFamily::vesa, 4}};
  std::printf("picture draw, instructions per pixel over 307,200 pixels (emulated PC)\n");
  for (const auto& r : rows) {
    double cost = loader_test::draw_instructions_per_pixel(r.family, r.granularity_kb);
    // The helper returns -1 when the run stops before either breakpoint; exit status 1 then makes
    // make fail.
    if (cost < 0) {
      std::printf("  %-22s run failed\n", r.name);
      return 1;
    }
    std::printf("  %-22s %6.2f\n", r.name, cost);
  }
  return 0;
}
