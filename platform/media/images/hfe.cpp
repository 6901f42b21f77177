#include "platform/media/images/hfe.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/errors.hpp"
#include "platform/media/images/mfm.hpp"

namespace pc::media {

namespace {

constexpr char signature[] = "HXCPICFE";
constexpr size_t block_bytes = 512, chunk_bytes = hfe_chunk_bytes;
constexpr uint8_t interface_ibm_pc_dd = 0, interface_ibm_pc_hd = 1;
constexpr uint8_t encoding_ibm_mfm = 0, encoding_ibm_fm = 2, encoding_emu_fm = 3;

uint16_t load16(std::span<const uint8_t> bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
void store16(std::span<uint8_t> bytes, size_t at, unsigned value) {
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

std::string where(unsigned cylinder, unsigned head) {
    return "track " + std::to_string(cylinder) + " head " + std::to_string(head);
}

// Samples stored for each cell of a track the layout holds: 2 for a track
// at half the file's rate.
unsigned samples_per_cell(const Track& track, const HfeLayout& layout) {
    return track.formatted ? layout.kbit_per_second / kbit_per_second(track.rate) : 1;
}

// The header's bit rate, as near as other writers keep it to a PC's rates.
DataRate rate_of(unsigned kbit) {
    if (kbit >= 225 && kbit <= 275) return DataRate::k250;
    if (kbit >= 280 && kbit <= 320) return DataRate::k300;
    if (kbit >= 450 && kbit <= 550) return DataRate::k500;
    throw MediaError("HFE: a bit rate of " + std::to_string(kbit) +
                     " kbit/s is not one of a PC diskette (250, 300, 500)");
}

}  // namespace

std::string hfe_cannot_hold(const HfeLayout& layout, const Track& track) {
    if (!track.formatted) return {};
    if (track.encoding != Encoding::mfm) return "is FM; only MFM tracks can be written";
    const unsigned rate = kbit_per_second(track.rate);
    if (rate == 0 || layout.kbit_per_second % rate != 0 || layout.kbit_per_second / rate > 2)
        return "is at " + std::to_string(rate) + " kbit/s, which cannot share a file with tracks at " +
               std::to_string(layout.kbit_per_second) + " kbit/s";
    for (const Sector& s : track.sectors)
        if (s.data.size() != data_bytes(s))
            return "has a sector of " + std::to_string(s.data.size()) + " bytes where its ID says " +
                   std::to_string(data_bytes(s));
    const size_t capacity = layout.side_bytes / 2 / (layout.kbit_per_second / rate);
    if (mfm_format_bytes(track) > capacity)
        return "needs " + std::to_string(mfm_format_bytes(track)) + " bytes for its sectors, more than the " +
               std::to_string(capacity) + " of one revolution at " + std::to_string(rate) + " kbit/s";
    return {};
}

HfeLayout hfe_layout(unsigned kbit, unsigned rpm, uint8_t cylinders, uint8_t heads) {
    HfeLayout layout;
    layout.kbit_per_second = kbit;
    layout.rpm = rpm;
    layout.cylinders = cylinders;
    layout.heads = heads;
    layout.side_bytes = cell_bytes_per_revolution(kbit, rpm);
    layout.first_block = 1 + (size_t(cylinders) * 4 + block_bytes - 1) / block_bytes;
    return layout;
}

HfeLayout hfe_layout(const DisketteTracks& disk) {
    if (disk.cylinders == 0 || disk.heads < 1 || disk.heads > 2 ||
        disk.tracks.size() != size_t(disk.cylinders) * disk.heads)
        throw MediaError("HFE: the diskette has no tracks to write");
    if (disk.rpm != 300 && disk.rpm != 360)
        throw MediaError("HFE: a diskette turning at " + std::to_string(disk.rpm) + " rpm cannot be written");
    // The file's rate is that of its fastest track; a blank diskette keeps
    // the rate its tracks were given.
    unsigned fastest = 0, any = 0;
    for (const Track& t : disk.tracks) {
        any = std::max(any, kbit_per_second(t.rate));
        if (t.formatted) fastest = std::max(fastest, kbit_per_second(t.rate));
    }
    const unsigned kbit = fastest ? fastest : any;
    if (kbit > 500)
        throw MediaError("HFE: tracks at " + std::to_string(kbit) +
                         " kbit/s cannot be written; HFE readers take at most 500");
    const HfeLayout layout = hfe_layout(kbit, disk.rpm, disk.cylinders, disk.heads);
    for (unsigned c = 0; c < disk.cylinders; ++c)
        for (unsigned h = 0; h < disk.heads; ++h)
            if (const std::string why = hfe_cannot_hold(layout, disk.at(c, h)); !why.empty())
                throw MediaError("HFE: " + where(c, h) + " " + why);
    return layout;
}

std::vector<uint8_t> hfe_header(const HfeLayout& layout) {
    std::vector<uint8_t> bytes(layout.first_block * block_bytes, 0xFF);
    std::memcpy(bytes.data(), signature, 8);
    bytes[8] = 0;
    bytes[9] = layout.cylinders;
    bytes[10] = layout.heads;
    bytes[11] = encoding_ibm_mfm;
    store16(bytes, 12, layout.kbit_per_second);
    store16(bytes, 14, layout.rpm);
    bytes[16] = layout.kbit_per_second >= 500 ? interface_ibm_pc_hd : interface_ibm_pc_dd;
    bytes[17] = 1;
    store16(bytes, 18, 1);
    // 20 write allowed, 21 single step, 22-25 no alternate track-0 encodings: all FFh.
    for (unsigned c = 0; c < layout.cylinders; ++c) {
        store16(bytes, block_bytes + 4 * c, unsigned(layout.cylinder_offset(c) / block_bytes));
        store16(bytes, block_bytes + 4 * c + 2, unsigned(2 * layout.side_bytes));
    }
    return bytes;
}

bool encode_hfe_track(const DisketteTracks& disk, const HfeLayout& layout, unsigned cylinder, unsigned head,
                      std::span<uint8_t> side, const Track* before, std::vector<CellRange>* laid) {
    // The revolution runs on with gap 4b to the end of its last 256 bytes:
    // readers that take whole blocks (MAME) find cells there, not silence.
    const bool flux = hfe_holds_flux(disk, layout, cylinder, head);
    if (flux) {
        const Track& track = disk.at(cylinder, head);
        const unsigned samples = samples_per_cell(track, layout);
        if (before && before->formatted && samples_per_cell(*before, layout) == samples) {
            reencode_mfm_track(track, *before, samples, side, laid);
            return true;
        }
        encode_mfm_track(track, samples, side);  // every byte of the side
    } else {
        std::fill(side.begin(), side.end(), uint8_t(0));
    }
    if (laid) *laid = {{0, side.size()}};
    return flux;
}

void encode_hfe_side(const DisketteTracks& disk, const HfeLayout& layout, unsigned cylinder, unsigned head,
                     std::span<uint8_t> out, std::vector<uint8_t>* scratch) {
    if (head >= layout.heads) return;
    std::vector<uint8_t> own;
    std::vector<uint8_t>& side = scratch ? *scratch : own;
    side.resize(layout.cylinder_bytes() / 2);
    encode_hfe_track(disk, layout, cylinder, head, side);
    for (size_t at = 0; at < side.size(); at += chunk_bytes)
        std::copy_n(side.begin() + at, chunk_bytes, out.begin() + at * 2 + head * chunk_bytes);
}

bool hfe_holds_flux(const DisketteTracks& disk, const HfeLayout& layout, unsigned cylinder, unsigned head) {
    if (cylinder >= disk.cylinders || head >= disk.heads || head >= layout.heads) return false;
    const Track& track = disk.at(cylinder, head);
    return track.formatted && hfe_cannot_hold(layout, track).empty();
}

void encode_hfe_cylinder(const DisketteTracks& disk, const HfeLayout& layout, unsigned cylinder,
                         std::span<uint8_t> out, std::vector<uint8_t>* scratch) {
    // Two sides lay down every byte of the cylinder; with fewer, what no
    // side takes stays zeros.
    const unsigned sides = cylinder < disk.cylinders ? std::min<unsigned>(disk.heads, layout.heads) : 0;
    if (sides < 2) std::fill(out.begin(), out.end(), uint8_t(0));
    for (unsigned h = 0; h < sides; ++h) encode_hfe_side(disk, layout, cylinder, h, out, scratch);
}

std::vector<uint8_t> write_hfe(const DisketteTracks& disk) {
    const HfeLayout layout = hfe_layout(disk);
    std::vector<uint8_t> file = hfe_header(layout);
    file.resize(layout.file_bytes());
    for (unsigned c = 0; c < layout.cylinders; ++c)
        encode_hfe_cylinder(disk, layout, c,
                            std::span(file).subspan(layout.cylinder_offset(c), layout.cylinder_bytes()));
    return file;
}

DisketteTracks read_hfe(std::span<const uint8_t> file) {
    if (file.size() < block_bytes) throw MediaError("HFE: the file is too short to hold an HFE header");
    if (std::memcmp(file.data(), "HXCHFEV3", 8) == 0)
        throw MediaError("HFE: the file is HFE version 3; only version 1 (HXCPICFE) can be read");
    if (std::memcmp(file.data(), signature, 8) != 0) throw MediaError("HFE: the file does not begin with HXCPICFE");
    if (file[8] != 0) throw MediaError("HFE: format revision " + std::to_string(file[8]) + " is not 0");
    const unsigned cylinders = file[9], heads = file[10];
    if (cylinders == 0) throw MediaError("HFE: the header gives no tracks");
    if (heads < 1 || heads > 2) throw MediaError("HFE: the header gives " + std::to_string(heads) + " sides");
    if (file[11] == encoding_ibm_fm || file[11] == encoding_emu_fm)
        throw MediaError("HFE: the tracks are FM; only MFM diskettes can be read");
    const unsigned kbit = load16(file, 12);
    DataRate rate = rate_of(kbit);
    const size_t list_at = size_t(load16(file, 18)) * block_bytes;
    if (list_at == 0 || list_at + 4 * cylinders > file.size())
        throw MediaError("HFE: the track list lies outside the file");

    DisketteTracks disk;
    disk.cylinders = uint8_t(cylinders);
    disk.heads = uint8_t(heads);
    disk.tracks.resize(size_t(cylinders) * heads);
    // The revolution a cylinder's length gives at the file's rate tells 300
    // from 360 rpm; DD media in a 360 rpm drive (300 kbit/s) is the diskette
    // a 300 rpm drive reads at 250.
    std::vector<uint8_t> side;
    bool speed_known = false;
    for (unsigned c = 0; c < cylinders; ++c) {
        const size_t offset = size_t(load16(file, list_at + 4 * c)) * block_bytes;
        const size_t side_bytes = load16(file, list_at + 4 * c + 2) / 2;
        if (side_bytes == 0) continue;
        const size_t last = side_bytes - 1;
        if (offset < block_bytes || offset + (last / chunk_bytes) * block_bytes + (heads - 1) * chunk_bytes +
                                            last % chunk_bytes >= file.size())
            throw MediaError("HFE: track " + std::to_string(c) + " lies past the end of the file (truncated?)");
        if (!speed_known) {
            speed_known = true;
            const unsigned rpm = unsigned(15000 * kbit_per_second(rate) / side_bytes);
            disk.rpm = rpm > 330 ? 360 : 300;
            if (rate == DataRate::k300 && disk.rpm == 360) {
                rate = DataRate::k250;
                disk.rpm = 300;
            }
        }
        side.resize(side_bytes);
        for (unsigned h = 0; h < heads; ++h) {
            for (size_t at = 0; at < side_bytes; at += chunk_bytes)
                std::copy_n(file.begin() + offset + at * 2 + h * chunk_bytes, std::min(chunk_bytes, side_bytes - at),
                            side.begin() + at);
            Track track = decode_mfm_track(side, rate);
            // A double-density track in a high-density file: two samples a cell.
            for (unsigned phase = 0; !track.formatted && rate == DataRate::k500 && phase < 2; ++phase)
                track = decode_mfm_track(side, DataRate::k250, 2, phase);
            disk.at(c, h) = std::move(track);
        }
    }
    for (Track& t : disk.tracks)
        if (!t.formatted) t.rate = rate;
    return disk;
}

}  // namespace pc::media
