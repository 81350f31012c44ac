// The two ways out: the credits scroller and the no-card exit.
#pragma once
#include "../pc/platform.h"

extern "C" {
extern const char no_card_message[];
void show_credits();
[[noreturn]] void no_card_exit();
}
