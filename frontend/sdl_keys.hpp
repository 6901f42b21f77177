// Host keys of the SDL window as PC keys: keys by their position on a US
// keyboard (SDL scan codes), except that the letter keys follow the host's
// layout (so that Alt+C is the key marked C); Caps Lock and Num Lock as the
// BIOS treats them.
#pragma once
#include <SDL_keyboard.h>

#include "frontend/pc_keys.hpp"

namespace frontend {

KeyEvent sdl_key_event(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t modifiers);

}  // namespace frontend
