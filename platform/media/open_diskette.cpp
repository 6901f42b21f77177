#include "platform/media/open_diskette.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "platform/media/images/hfe_image.hpp"
#include "platform/media/images/image_diskette.hpp"
#include "platform/media/images/imd_image.hpp"
#include "platform/base/errors.hpp"
#include "platform/media/images/raw_image.hpp"
#include "platform/media/drives/real_drive.hpp"
#include "platform/media/drives/usb_floppy.hpp"

namespace pc {

namespace {

struct ImageKind {
    std::array<const char*, 4> extensions;  // lower case, with the dot; null ends the list
    std::unique_ptr<ImageFormat> (*make)();
};

template <class Format>
std::unique_ptr<ImageFormat> make() {
    return std::make_unique<Format>();
}

// The image formats, by the file name's extension (in any case).
constexpr ImageKind image_kinds[] = {
    {{".img", ".ima", ".vfd", ".flp"}, make<RawFormat>},
    {{".imd"}, make<ImdFormat>},
    {{".hfe"}, make<HfeFormat>},
};
constexpr const ImageKind& raw_kind = image_kinds[0];  // for every other name

// The kind the name's extension gives, or null.
const ImageKind* named_kind(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const ImageKind& kind : image_kinds)
        for (const char* e : kind.extensions)
            if (e && extension == e) return &kind;
    return nullptr;
}

const ImageKind& kind_of(const std::string& path) {
    const ImageKind* kind = named_kind(path);
    return kind ? *kind : raw_kind;
}

}  // namespace

bool image_file_name(const std::string& path) { return named_kind(path) != nullptr; }

std::string image_file_extensions() {
    std::string text;
    for (const ImageKind& kind : image_kinds)
        for (const char* e : kind.extensions)
            if (e) text += (text.empty() ? "" : ", ") + std::string(e);
    return text;
}

std::unique_ptr<Diskette> open_diskette(const std::string& path) {
    if (UsbFloppy::names_scsi_device(path)) return UsbFloppy::open(path);
    if (LinuxFloppy::names_device(path)) return RealDrive::open(path);
    ImageFile file = ImageFile::open(path);
    std::unique_ptr<ImageFormat> format = kind_of(path).make();
    media::DisketteTracks tracks;  // a new or empty file: blank
    if (file.size() > 0) {
        try {
            tracks = format->read(file);
        } catch (const MediaError& e) {
            throw MediaError(path + ": " + e.what());
        }
    }
    return std::make_unique<ImageDiskette>(std::move(file), std::move(format), std::move(tracks));
}

void check_diskette(const std::string& path) {
    if (UsbFloppy::names_scsi_device(path)) {
        UsbFloppy::check_path(path);
        return;
    }
    if (LinuxFloppy::names_device(path)) return LinuxFloppy::check_path(path);
    open_diskette(path);
}

}  // namespace pc
