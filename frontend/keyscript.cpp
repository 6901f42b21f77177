#include "frontend/keyscript.hpp"

#include <array>
#include <cctype>
#include <map>

namespace frontend {

using pc::KeyStroke;

namespace {
// Scan codes of the US keyboard (IBM PC/AT set 1), by unshifted character.
constexpr std::array<uint8_t, 128> scan_of = [] {
    std::array<uint8_t, 128> t{};
    const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
    for (int r = 0; r < 4; ++r)
        for (int i = 0; rows[r][i]; ++i) t[size_t(rows[r][i])] = uint8_t(first[r] + i);
    t[' '] = 0x39;
    return t;
}();
constexpr char shifted_from[] = "!@#$%^&*()_+{}:\"~|<>?";
constexpr char shifted_to[] = "1234567890-=[];'`\\,./";

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const std::map<std::string, KeyStroke>& names() {
    static const std::map<std::string, KeyStroke> table = [] {
        std::map<std::string, KeyStroke> t{
            {"esc", {0x01, 0x1B}},      {"enter", {0x1C, 0x0D}},   {"tab", {0x0F, 0x09}},
            {"backspace", {0x0E, 0x08}}, {"space", {0x39, 0x20}},  {"up", {0x48, 0}},
            {"down", {0x50, 0}},        {"left", {0x4B, 0}},       {"right", {0x4D, 0}},
            {"home", {0x47, 0}},        {"end", {0x4F, 0}},        {"pgup", {0x49, 0}},
            {"pgdn", {0x51, 0}},        {"ins", {0x52, 0}},        {"del", {0x53, 0}},
            {"shift+tab", {0x0F, 0}},   {"f11", {0x85, 0}},        {"f12", {0x86, 0}},
        };
        for (int i = 1; i <= 10; ++i) t["f" + std::to_string(i)] = {uint8_t(0x3A + i), 0};
        for (char c = 'a'; c <= 'z'; ++c) {
            t[std::string("alt+") + c] = {scan_of[size_t(c)], 0};
            t[std::string("ctrl+") + c] = {scan_of[size_t(c)], uint8_t(c - 'a' + 1)};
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
    if (c >= 0x80 || c < 0x20) return std::nullopt;
    if (c >= 'A' && c <= 'Z') return KeyStroke{scan_of[size_t(c - 'A' + 'a')], c};
    if (scan_of[c]) return KeyStroke{scan_of[c], c};
    for (int i = 0; shifted_from[i]; ++i)
        if (shifted_from[i] == char(c)) return KeyStroke{scan_of[size_t(shifted_to[i])], c};
    return std::nullopt;
}

std::vector<ScriptStep> parse_key_script(const std::string& script) {
    std::vector<ScriptStep> steps;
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
            std::string body = script.substr(i + 1, close - i - 1);
            ScriptStep step;
            step.kind = ScriptStep::Kind::directive;
            step.source = script.substr(i, close - i + 1);
            size_t at = 0;
            while (at < body.size()) {
                while (at < body.size() && std::isspace(static_cast<unsigned char>(body[at]))) ++at;
                size_t end = at;
                while (end < body.size() && !std::isspace(static_cast<unsigned char>(body[end]))) ++end;
                if (end > at) step.words.push_back(body.substr(at, end - at));
                at = end;
            }
            if (step.words.empty()) throw ScriptError{"empty directive in key script: " + step.source};
            step.directive = lower(step.words.front());
            step.words.erase(step.words.begin());
            steps.push_back(std::move(step));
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
                steps.push_back({ScriptStep::Kind::key, *key, {}, {}, script.substr(k, 1)});
            }
            i = close + 1;
            continue;
        }
        size_t end = i;
        while (end < n && !space(end)) ++end;
        std::string token = script.substr(i, end - i);
        i = end;
        std::optional<KeyStroke> key =
            token.size() == 1 ? character_key(static_cast<unsigned char>(token[0])) : named_key(token);
        if (!key) throw ScriptError{"unknown key in key script: " + token};
        steps.push_back({ScriptStep::Kind::key, *key, {}, {}, token});
    }
    return steps;
}

}  // namespace frontend
