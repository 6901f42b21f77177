#include "frontend/sdl_keys.hpp"

namespace frontend {

namespace {
PcKey by_position(SDL_Scancode s) {
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return PcKey(size_t(PcKey::a) + size_t(s - SDL_SCANCODE_A));
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_0) return PcKey(size_t(PcKey::d1) + size_t(s - SDL_SCANCODE_1));
    if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12) return PcKey(size_t(PcKey::f1) + size_t(s - SDL_SCANCODE_F1));
    if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9) return PcKey(size_t(PcKey::kp1) + size_t(s - SDL_SCANCODE_KP_1));
    switch (s) {
    case SDL_SCANCODE_RETURN: return PcKey::enter;
    case SDL_SCANCODE_ESCAPE: return PcKey::esc;
    case SDL_SCANCODE_BACKSPACE: return PcKey::backspace;
    case SDL_SCANCODE_TAB: return PcKey::tab;
    case SDL_SCANCODE_SPACE: return PcKey::space;
    case SDL_SCANCODE_MINUS: return PcKey::minus;
    case SDL_SCANCODE_EQUALS: return PcKey::equals;
    case SDL_SCANCODE_LEFTBRACKET: return PcKey::left_bracket;
    case SDL_SCANCODE_RIGHTBRACKET: return PcKey::right_bracket;
    case SDL_SCANCODE_BACKSLASH: case SDL_SCANCODE_NONUSHASH: case SDL_SCANCODE_NONUSBACKSLASH:
        return PcKey::backslash;
    case SDL_SCANCODE_SEMICOLON: return PcKey::semicolon;
    case SDL_SCANCODE_APOSTROPHE: return PcKey::apostrophe;
    case SDL_SCANCODE_GRAVE: return PcKey::grave;
    case SDL_SCANCODE_COMMA: return PcKey::comma;
    case SDL_SCANCODE_PERIOD: return PcKey::period;
    case SDL_SCANCODE_SLASH: return PcKey::slash;
    case SDL_SCANCODE_INSERT: return PcKey::insert;
    case SDL_SCANCODE_HOME: return PcKey::home;
    case SDL_SCANCODE_PAGEUP: return PcKey::page_up;
    case SDL_SCANCODE_DELETE: return PcKey::del;
    case SDL_SCANCODE_END: return PcKey::end;
    case SDL_SCANCODE_PAGEDOWN: return PcKey::page_down;
    case SDL_SCANCODE_RIGHT: return PcKey::right;
    case SDL_SCANCODE_LEFT: return PcKey::left;
    case SDL_SCANCODE_DOWN: return PcKey::down;
    case SDL_SCANCODE_UP: return PcKey::up;
    case SDL_SCANCODE_KP_DIVIDE: return PcKey::kp_divide;
    case SDL_SCANCODE_KP_MULTIPLY: return PcKey::kp_multiply;
    case SDL_SCANCODE_KP_MINUS: return PcKey::kp_minus;
    case SDL_SCANCODE_KP_PLUS: return PcKey::kp_plus;
    case SDL_SCANCODE_KP_ENTER: return PcKey::kp_enter;
    case SDL_SCANCODE_KP_0: return PcKey::kp0;
    case SDL_SCANCODE_KP_PERIOD: return PcKey::kp_period;
    default: return PcKey::none;
    }
}

bool is_letter(PcKey k) { return k >= PcKey::a && k <= PcKey::z; }
}  // namespace

KeyEvent sdl_key_event(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t mod) {
    KeyEvent event;
    // A letter key gives the letter of the host's layout (QWERTZ, AZERTY);
    // every other key, and a letter key of a non-Latin layout, gives the PC
    // key at its position.
    const bool letter_position = scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z;
    event.key = letter_position && keycode >= SDLK_a && keycode <= SDLK_z
                    ? PcKey(size_t(PcKey::a) + size_t(keycode - SDLK_a))
                    : by_position(scancode);
    if (mod & KMOD_SHIFT) event.modifiers |= shift;
    if (mod & KMOD_CTRL) event.modifiers |= ctrl;
    if (mod & KMOD_ALT) event.modifiers |= alt;
    if (mod & KMOD_NUM) event.modifiers |= num_lock;
    if ((mod & KMOD_CAPS) && is_letter(event.key)) event.modifiers ^= shift;
    return event;
}

}  // namespace frontend
