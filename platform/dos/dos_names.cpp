#include "platform/dos/dos_names.hpp"

#include <algorithm>
#include <cstring>

namespace pc {

bool dos_name_character(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return false;
    return std::strchr(" \"*+,./:;<=>?[\\]|", c) == nullptr;
}

namespace {
unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
}  // namespace

namespace {
// One part (name or extension) of a component: upper-cased, cut to `most`
// characters, its trailing spaces dropped. False for a character DOS refuses.
bool name_part(std::string_view part, size_t most, std::string& out) {
    for (size_t i = 0; i < part.size(); ++i) {
        const unsigned char c = upper(static_cast<unsigned char>(part[i]));
        if (c != ' ' && !dos_name_character(c)) return false;
        if (i < most) out += char(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return true;
}
}  // namespace

std::string dos_component(std::string_view component) {
    if (component.empty() || component.front() == ' ') return {};
    auto dot = component.find('.');
    std::string_view base = component.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string_view::npos) return {};
    std::string out, extension;
    if (!name_part(base, 8, out) || !name_part(ext, 3, extension)) return {};
    if (!extension.empty()) out += '.' + extension;
    return out;
}

std::optional<std::string> dos_name_of_host(std::string_view host_name) {
    if (host_name == "." || host_name == "..") return std::nullopt;
    for (unsigned char c : host_name)
        if (c >= 0x80) return std::nullopt;  // host names are UTF-8; only ASCII maps safely
    auto dot = host_name.find('.');
    std::string_view base = host_name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : host_name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
    if (dot != std::string_view::npos && ext.empty()) return std::nullopt;
    std::string name = dos_component(host_name);
    // A name DOS would change ("ab .txt" is "AB.TXT" to DOS) is not shown:
    // DOS could not name the host file by it.
    if (name.size() != host_name.size()) return std::nullopt;
    return name;
}

std::string fcb_name(std::string_view dos_name) {
    std::string fcb(11, ' ');
    if (dos_name == "." || dos_name == "..") {
        fcb.replace(0, dos_name.size(), dos_name);
        return fcb;
    }
    const size_t dot = dos_name.find('.');
    const std::string_view base = dos_name.substr(0, dot);
    fcb.replace(0, std::min<size_t>(base.size(), 8), base.substr(0, 8));
    if (dot != std::string_view::npos) {
        const std::string_view ext = dos_name.substr(dot + 1, 3);
        fcb.replace(8, ext.size(), ext);
    }
    return fcb;
}

std::string dos_name_of_fcb(std::string_view fcb) {
    auto trimmed = [](std::string_view part) {
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        return std::string(part);
    };
    std::string name = trimmed(fcb.substr(0, 8));
    const std::string ext = trimmed(fcb.substr(8, 3));
    if (!ext.empty()) name += '.' + ext;
    return name;
}

std::string fcb_pattern(std::string_view pattern) {
    if (pattern == "." || pattern == "..") return fcb_name(pattern);
    if (pattern.empty() || pattern.front() == ' ') return {};
    const size_t dot = pattern.find('.');
    const std::string_view base = pattern.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : pattern.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string_view::npos) return {};
    std::string fcb;
    auto part = [&](std::string_view text, size_t width) {
        const size_t start = fcb.size();
        for (unsigned char c : text) {
            if (fcb.size() - start == width) break;  // DOS cuts a long part
            if (c == '*') {
                fcb.append(width - (fcb.size() - start), '?');
                break;
            }
            c = upper(c);
            if (c != '?' && c != ' ' && !dos_name_character(c)) return false;
            fcb += char(c);
        }
        fcb.append(width - (fcb.size() - start), ' ');
        return true;
    };
    if (!part(base, 8) || !part(ext, 3)) return {};
    return fcb;
}

bool fcb_matches(std::string_view pattern, std::string_view fcb) {
    if (pattern.size() != 11 || fcb.size() != 11) return false;
    for (size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != fcb[i]) return false;
    return true;
}

std::string DosPath::text() const {
    std::string out;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i) out += '\\';
        out += components[i];
    }
    return out;
}

std::vector<std::string> split_dos_directory(std::string_view text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

Result<DosPath> resolve_dos_path_from(std::string_view path, int current_drive,
                                      const std::string& directory_of_drive_in_path,
                                      int drive_in_path) {
    (void)current_drive;
    DosPath out;
    out.drive = drive_in_path;
    if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
    if (path.empty()) return DosError::path_not_found;
    if (path.front() != '\\' && path.front() != '/')
        out.components = split_dos_directory(directory_of_drive_in_path);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (out.components.empty()) return DosError::path_not_found;
            out.components.pop_back();
            continue;
        }
        std::string name = dos_component(part);
        if (name.empty()) return DosError::path_not_found;
        out.components.push_back(std::move(name));
    }
    return out;
}

}  // namespace pc
