#include "platform/dos_names.hpp"

#include <cstring>

namespace pc {

bool dos_name_character(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return false;
    return std::strchr(" \"*+,./:;<=>?[\\]|", c) == nullptr;
}

namespace {
unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
}  // namespace

std::string dos_component(std::string_view component) {
    if (component.empty()) return {};
    auto dot = component.find('.');
    std::string_view base = component.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string_view::npos) return {};
    std::string out;
    for (size_t i = 0; i < base.size(); ++i) {
        unsigned char c = upper(static_cast<unsigned char>(base[i]));
        if (!dos_name_character(c)) return {};
        if (i < 8) out += char(c);
    }
    if (!ext.empty()) {
        out += '.';
        for (size_t i = 0; i < ext.size(); ++i) {
            unsigned char c = upper(static_cast<unsigned char>(ext[i]));
            if (!dos_name_character(c)) return {};
            if (i < 3) out += char(c);
        }
    }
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
    if (name.empty()) return std::nullopt;
    return name;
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
