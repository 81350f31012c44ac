// The phases of the loader's show, each begun by the first entry into its
// function: what `pcsim run` reports and what the loader's tests check the
// order of. A program without one of these functions skips that phase.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace pcsim {

inline const std::vector<std::pair<std::string, std::string>>& show_phases() {
  static const std::vector<std::pair<std::string, std::string>> phases = {
      {"detection", "detect_svga"},
      {"no_card_exit", "no_card_exit"},
      {"graphics_mode", "set_svga_mode"},
      {"keyboard_filtered", "hook_keyboard"},
      {"palette", "load_palette"},
      {"sound_setup", "detect_sound"},
      {"drawing", "put_pixel"},
      {"waiting", "key_available"},
      {"fade", "fade_out"},
      {"text_mode", "set_text_mode"},
      {"shutdown", "unhook_keyboard"},
      {"credits", "show_credits"},
  };
  return phases;
}

}  // namespace pcsim
