/*
 * Turns the text of a key script into steps, and gives back a step's text or directive words on
 * demand. The parser walks the text once; keys reach the BIOS rules through character_key or
 * named_key, so a combination the BIOS ignores is refused like an unknown name. A step keeps its
 * kind and where it begins, and source() finds the end again by the parser's own rules, so the two
 * must change together. Directives are split into words here, but whether their names exist is not
 * checked.
 */
#include "frontend/keyscript.hpp"

#include <cctype>
#include <map>

#include "frontend/pc_keys.hpp"

namespace frontend {

using pc::KeyStroke;

namespace {
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The keys by name, without shift keys; the keypad's as with Num Lock on.
const std::map<std::string, KeyEvent>& base_keys() {
    static const std::map<std::string, KeyEvent> table = [] {
        const std::pair<const char*, PcKey> plain[] = {
            {"esc", PcKey::esc},   {"enter", PcKey::enter}, {"tab", PcKey::tab},
            {"backspace", PcKey::backspace}, {"space", PcKey::space}, {"up", PcKey::up},
            {"down", PcKey::down}, {"left", PcKey::left},   {"right", PcKey::right},
            {"home", PcKey::home}, {"end", PcKey::end},     {"pgup", PcKey::page_up},
            {"pgdn", PcKey::page_down}, {"ins", PcKey::insert}, {"del", PcKey::del},
        };
        const std::pair<const char*, PcKey> keypad[] = {
            {"kp.", PcKey::kp_period}, {"kpenter", PcKey::kp_enter}, {"kp+", PcKey::kp_plus},
            {"kp-", PcKey::kp_minus},  {"kp*", PcKey::kp_multiply},  {"kp/", PcKey::kp_divide},
        };
        std::map<std::string, KeyEvent> t;
        for (const auto& [name, key] : plain) t[name] = {key, 0, 0};
        for (const auto& [name, key] : keypad) t[name] = {key, num_lock, 0};
        for (int i = 0; i < 10; ++i)
            t["kp" + std::to_string(i)] = {PcKey(size_t(PcKey::kp0) + size_t(i)), num_lock, 0};
        for (int i = 0; i < 12; ++i) t["f" + std::to_string(i + 1)] = {PcKey(size_t(PcKey::f1) + size_t(i)), 0, 0};
        return t;
    }();
    return table;
}
}  // namespace

std::optional<KeyStroke> named_key(const std::string& name) {
    // Shift keys in front, in any order ("Shift+F6", "Alt+2", "Ctrl+Home"),
    // then a key name or a character's key; the BIOS decides what the
    // combination gives, and nothing for one it ignores (Ctrl+1).
    std::string rest = lower(name);
    unsigned modifiers = 0;
    // Each pass strips the prefixes it meets, and passes repeat until none matches, which allows
    // them in any order: ctrl+shift+f6 loses ctrl+ in the first pass and shift+ in the second,
    // leaving f6 with modifiers 3. A prefix must have something after it, so ctrl++ leaves the +
    // key.
    for (bool more = true; more && rest.size() > 1;) {
        more = false;
        for (const auto& [prefix, bit] : {std::pair{"shift+", shift}, {"ctrl+", ctrl}, {"alt+", alt}}) {
            const std::string p(prefix);
            if (rest.size() > p.size() && rest.compare(0, p.size(), p) == 0) {
                modifiers |= bit;
                rest.erase(0, p.size());
                more = true;
            }
        }
    }
    KeyEvent event;
    if (auto it = base_keys().find(rest); it != base_keys().end()) {
        event = it->second;
    } else if (rest.size() == 1 && modifiers != 0) {
        // The name is in lower case by now, so Alt+C and alt+c are the same key without Shift. A
        // bare character gives nothing here; the parser sends those to character_key.
        event = character_event(static_cast<unsigned char>(rest[0]));
    }
    if (event.key == PcKey::none) return std::nullopt;
    // Added to what the key already has, because keypad names bring num_lock: Shift+KP7 ends with
    // both bits and gives the code of Home.
    event.modifiers |= modifiers;
    return bios_keystroke(event);
}

std::optional<KeyStroke> character_key(unsigned char c) {
    const KeyEvent event = character_event(c);
    if (event.key == PcKey::none) return std::nullopt;
    return bios_keystroke(event);
}

void KeyScript::add(pc::KeyStroke key, size_t at, uint32_t kind) {
    // The offset has 30 bits, as the top two hold the kind: a directive at offset 5 is stored as
    // 0x80000005.
    if (at >= (1u << 30)) throw ScriptError{"key script too long: more than a gigabyte"};
    // A directive stores an empty key too, so that both vectors share one step index.
    keys_.push_back(key);
    at_.push_back(kind << 30 | uint32_t(at));
}

std::string KeyScript::source(size_t step) const {
    const size_t at = at_[step] & ((1u << 30) - 1);
    switch (at_[step] >> 30) {
    case quoted: return text_.substr(at, 1);
    case braced: return text_.substr(at, text_.find('}', at) + 1 - at);
    default: {
        size_t end = at;
        while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end]))) ++end;
        return text_.substr(at, end - at);
    }
    }
}

KeyScript::Directive KeyScript::directive(size_t step) const {
    Directive d;
    d.source = source(step);
    const std::string_view body = std::string_view(d.source).substr(1, d.source.size() - 2);
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    for (size_t at = 0; at < body.size();) {
        while (at < body.size() && blank(body[at])) ++at;
        size_t end = at;
        while (end < body.size() && !blank(body[end])) ++end;
        if (end > at) d.words.emplace_back(body.substr(at, end - at));
        at = end;
    }
    if (!d.words.empty()) {
        // Only the name is put in lower case; the arguments keep their case: {Shot Out.png} gives
        // shot and Out.png.
        d.name = lower(d.words.front());
        d.words.erase(d.words.begin());
    }
    return d;
}

KeyScript parse_key_script(const std::string& script) {
    KeyScript steps(script);
    size_t i = 0;
    const size_t n = script.size();
    auto space = [&](size_t at) { return std::isspace(static_cast<unsigned char>(script[at])) != 0; };
    while (i < n) {
        if (space(i)) {
            ++i;
            continue;
        }
        if (script[i] == '{') {
            size_t close = script.find('}', i);
            if (close == std::string::npos)
                throw ScriptError{"unclosed directive in key script: " + script.substr(i)};
            // Nothing but blanks before the brace would reach directive() as a step without a
            // name, so it is refused here.
            if (script.find_first_not_of(" \t\n\v\f\r", i + 1) == close)
                throw ScriptError{"empty directive in key script: " + script.substr(i, close - i + 1)};
            steps.add_directive(i);
            i = close + 1;
            continue;
        }
        // The next double quote ends the text, so that character itself has to be typed as
        // Shift+'.
        if (script[i] == '"') {
            size_t close = script.find('"', i + 1);
            if (close == std::string::npos)
                throw ScriptError{"unclosed quoted text in key script: " + script.substr(i)};
            for (size_t k = i + 1; k < close; ++k) {
                auto key = character_key(static_cast<unsigned char>(script[k]));
                if (!key) throw ScriptError{"cannot type this character: " + script.substr(k, 1)};
                steps.add_quoted(*key, k);
            }
            i = close + 1;
            continue;
        }
        size_t end = i;
        while (end < n && !space(end)) ++end;
        const std::string token = script.substr(i, end - i);
        // A single character keeps its case, so A types Shift with the a key; longer tokens go
        // through named_key, which ignores case.
        std::optional<KeyStroke> key =
            token.size() == 1 ? character_key(static_cast<unsigned char>(token[0])) : named_key(token);
        if (!key) throw ScriptError{"unknown key in key script: " + token};
        steps.add_token(*key, i);
        i = end;
    }
    return steps;
}

bool decimal_digits(std::string_view text, size_t most) {
    return !text.empty() && text.size() <= most && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace frontend
