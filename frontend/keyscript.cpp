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

KeyScript::Directive KeyScript::directive(size_t step) const {
    const size_t begin = steps_[step] & ~directive_bit;
    Directive d;
    d.source = text_.substr(begin, text_.find('}', begin) + 1 - begin);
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

void KeyScript::add_directive(std::string_view source) {
    if (text_.size() + source.size() >= directive_bit) throw ScriptError{"key script too long"};
    steps_.push_back(directive_bit | uint32_t(text_.size()));
    text_ += source;
}

KeyScript parse_key_script(const std::string& script) {
    KeyScript steps;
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
            const std::string_view source = std::string_view(script).substr(i, close - i + 1);
            if (source.find_first_not_of(" \t\n\v\f\r", 1) == source.size() - 1)
                throw ScriptError{"empty directive in key script: " + std::string(source)};
            steps.add_directive(source);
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
                steps.add_key(*key);
            }
            i = close + 1;
            continue;
        }
        size_t end = i;
        while (end < n && !space(end)) ++end;
        const std::string token = script.substr(i, end - i);
        i = end;
        std::optional<KeyStroke> key =
            token.size() == 1 ? character_key(static_cast<unsigned char>(token[0])) : named_key(token);
        if (!key) throw ScriptError{"unknown key in key script: " + token};
        steps.add_key(*key);
    }
    return steps;
}

}  // namespace frontend
