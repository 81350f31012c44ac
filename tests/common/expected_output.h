// What the program must print on a machine without a supported adapter:
// four lines, each opened by one blank and closed by line feed then carriage
// return. DOS function 09h stops at the '$', so it is not part of the output.
#pragma once
#include <string>

namespace expected {

inline const std::string no_card_output =
    " It appears that you do not have a TSENG, TRIDENT, PARADISE,\n\r"
    " OR 100% VESA SUPER VGA video card, which is required for this \n\r"
    " awesome loader.  If you do and see this message, please notify\n\r"
    " Quorvane <ZOrP> Senior Staff, THANX!!! \n\r";

// The exit code of that path: what function 09h leaves in AL, the '$' (24h).
constexpr int no_card_exit_code = 0x24;

}  // namespace expected
