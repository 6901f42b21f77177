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

const std::map<std::string, KeyStroke>& names() {
    static const std::map<std::string, KeyStroke> table = [] {
        const std::pair<const char*, PcKey> plain[] = {
            {"esc", PcKey::esc},   {"enter", PcKey::enter}, {"tab", PcKey::tab},
            {"backspace", PcKey::backspace}, {"space", PcKey::space}, {"up", PcKey::up},
            {"down", PcKey::down}, {"left", PcKey::left},   {"right", PcKey::right},
            {"home", PcKey::home}, {"end", PcKey::end},     {"pgup", PcKey::page_up},
            {"pgdn", PcKey::page_down}, {"ins", PcKey::insert}, {"del", PcKey::del},
        };
        std::map<std::string, KeyStroke> t;
        for (const auto& [name, key] : plain) t[name] = *bios_keystroke({key, 0, 0});
        t["shift+tab"] = *bios_keystroke({PcKey::tab, shift, 0});
        for (int i = 0; i < 12; ++i)
            t[std::string("f").append(std::to_string(i + 1))] =
                *bios_keystroke({PcKey(size_t(PcKey::f1) + size_t(i)), 0, 0});
        for (char c = 'a'; c <= 'z'; ++c) {
            const PcKey key = character_event(static_cast<unsigned char>(c)).key;
            t[std::string("alt+") + c] = *bios_keystroke({key, alt, 0});
            t[std::string("ctrl+") + c] = *bios_keystroke({key, ctrl, 0});
        }
        return t;
    }();
    return table;
}
}  // namespace

std::optional<KeyStroke> named_key(const std::string& name) {
    auto it = names().find(lower(name));
    if (it == names().end()) return std::nullopt;
    return it->second;
}

std::optional<KeyStroke> character_key(unsigned char c) {
    const KeyEvent event = character_event(c);
    if (event.key == PcKey::none) return std::nullopt;
    return bios_keystroke(event);
}

void KeyScript::add(pc::KeyStroke key, size_t at, uint32_t kind) {
    if (at >= (1u << 30)) throw ScriptError{"key script too long: more than a gigabyte"};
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
            if (script.find_first_not_of(" \t\n\v\f\r", i + 1) == close)
                throw ScriptError{"empty directive in key script: " + script.substr(i, close - i + 1)};
            steps.add_directive(i);
            i = close + 1;
            continue;
        }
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
        std::optional<KeyStroke> key =
            token.size() == 1 ? character_key(static_cast<unsigned char>(token[0])) : named_key(token);
        if (!key) throw ScriptError{"unknown key in key script: " + token};
        steps.add_token(*key, i);
        i = end;
    }
    return steps;
}

}  // namespace frontend
