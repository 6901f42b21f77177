/*
 * Turns a diskette's tracks into the bytes of an IMD file and back. Writing puts a text header
 * first and then one record for each track that has sectors, cylinder by cylinder; a track is
 * checked before its record is sized, and sized before it is filled in, so the checks, the length
 * and the filling must agree on one layout. Single records and the offset of a sector inside one
 * can also be had alone, for changing part of a file. Reading collects the records first and fixes
 * the diskette's dimensions, speed and blank tracks afterwards. A geometry line in the header's
 * comment carries what the records themselves do not.
 */
#include "platform/media/images/imd.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/base/errors.hpp"
#include "platform/media/images/mfm.hpp"

namespace pc::media {

namespace {

constexpr uint8_t end_of_comment = 0x1A;
// Both flags share the head byte with the head number in bit 0: C1h is head 1 with both maps.
constexpr uint8_t cylinder_map_flag = 0x80, head_map_flag = 0x40;
// In place of a size code, this says that a table of two-byte sector sizes follows the maps.
constexpr uint8_t size_table = 0xFF;
constexpr uint8_t max_size_code = 6;  // 8192 bytes
// Readers that do not know this line see plain comment text; read_imd takes it out of the comment
// again.
constexpr char geometry_key[] = "x-geometry:";

// Record types (IMD.TXT 6.7): the status of a sector and whether the record
// holds its data or one byte that fills it.
enum : uint8_t { unavailable, normal, compressed, deleted, deleted_compressed, error, error_compressed,
                 // The order matters: past unavailable, odd types are followed by the whole data
                 // and even ones by a single fill byte, which read_imd tells apart by type % 2.
                 deleted_error, deleted_error_compressed, last_record = deleted_error_compressed };

// Compression does not show in the result: a compressed type gives the same status as its plain
// one. Normal and compressed take the default, and so would a type above 8, which read_imd refuses
// beforehand.
SectorStatus status_of(uint8_t type) {
    switch (type) {
    case unavailable: return SectorStatus::no_data;
    case deleted: case deleted_compressed: return SectorStatus::deleted;
    case error: case error_compressed: return SectorStatus::data_error;
    case deleted_error: case deleted_error_compressed: return SectorStatus::deleted_error;
    default: return SectorStatus::good;
    }
}

// Whether a track's record gives its IDs' cylinders and heads: where they
// are not the track's own.
bool needs_maps(const Track& track, unsigned c, unsigned h) {
    // One differing ID is enough, since a map covers all sectors of the track.
    return std::any_of(track.sectors.begin(), track.sectors.end(),
                       [&](const Sector& s) { return s.id.cylinder != c || s.id.head != h; });
}

std::string where(unsigned cylinder, unsigned head) {
    return "track " + std::to_string(cylinder) + " head " + std::to_string(head);
}

// Mode (IMD.TXT 6.1): FM 0-2, MFM 3-5, each at 500, 300, 250 kbit/s; the
// track's rate is one IMD has (imd_cannot_hold).
uint8_t mode_of(const Track& track) {
    // What is neither 500 nor 300 counts as 250, so a 1 Mbit/s track must have been refused
    // before. MFM at 250 gives 3 + 2 = 5.
    const uint8_t rate = track.rate == DataRate::k500 ? 0 : track.rate == DataRate::k300 ? 1 : 2;
    return uint8_t((track.encoding == Encoding::mfm ? 3 : 0) + rate);
}

// Zero means not given for the first three, which are never validly zero; gap3 and fill may be
// zero, so they are optional instead.
struct GeometryLine {
    unsigned cylinders = 0, heads = 0, rpm = 0;
    std::optional<uint8_t> gap3, fill;
};

// Our line in the comment; its fields as far as they make sense.
GeometryLine parse_geometry(const std::string& line) {
    GeometryLine g;
    // The caller has checked that the line begins with the key.
    size_t at = std::strlen(geometry_key);
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        const std::string field = line.substr(at, end - at);
        // After the last field this lies past the line's end, which ends the loop.
        at = end + 1;
        const size_t eq = field.find('=');
        // The space after the key yields an empty field first, dropped here with anything else
        // that is not name=value.
        if (eq == std::string::npos) continue;
        const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        char* stop = nullptr;
        // These two are written as hexadecimal by imd_header, the others as decimal.
        const bool hex = key == "gap3" || key == "fill";
        const unsigned long n = std::strtoul(value.c_str(), &stop, hex ? 16 : 10);
        // A number with anything behind it is ignored whole, and the field keeps its default.
        if (value.empty() || *stop) continue;
        // The upper limit is what the diskette's 8-bit cylinder count can hold.
        if (key == "cyl" && n >= 1 && n <= 255) g.cylinders = unsigned(n);
        if (key == "heads" && n >= 1 && n <= 2) g.heads = unsigned(n);
        if (key == "rpm" && (n == 300 || n == 360)) g.rpm = unsigned(n);
        if (key == "gap3" && n <= 255) g.gap3 = uint8_t(n);
        if (key == "fill" && n <= 255) g.fill = uint8_t(n);
    }
    return g;
}

// Reads the file's bytes in order; running out is a truncated file.
class Reader {
public:
    // The start must not lie past the end of the bytes, or the subtraction in take() would wrap.
    explicit Reader(std::span<const uint8_t> bytes, size_t at) : bytes_(bytes), at_(at) {}
    bool done() const { return at_ >= bytes_.size(); }
    std::span<const uint8_t> take(size_t n, const std::string& what) {
        // Comparing with what is left, and not adding n to the position, cannot overflow; it also
        // keeps the position within the bytes.
        if (bytes_.size() - at_ < n) throw MediaError("IMD: the file ends inside " + what + " (truncated?)");
        auto part = bytes_.subspan(at_, n);
        at_ += n;
        return part;
    }
    uint8_t byte(const std::string& what) { return take(1, what)[0]; }

private:
    std::span<const uint8_t> bytes_;
    size_t at_;
};

// What one revolution of a track at `rate` carries, and so the most its
// sectors may hold in a file (bytes in 200 ms).
size_t track_capacity(DataRate rate) { return size_t(kbit_per_second(rate)) * 25; }

}  // namespace

// Gives the uncompressed types alone, so a sector's record keeps its length whatever its data is.
uint8_t imd_record_type(SectorStatus status) {
    switch (status) {
    case SectorStatus::good: return normal;
    case SectorStatus::data_error: return error;
    case SectorStatus::deleted: return deleted;
    case SectorStatus::deleted_error: return deleted_error;
    case SectorStatus::no_data: return unavailable;
    }
    return unavailable;
}

// An empty answer means the track can be written. That includes a track without sectors, which
// gets no record at all.
std::string imd_cannot_hold(const Track& track) {
    if (!track.formatted || track.sectors.empty()) return {};
    if (track.rate == DataRate::k1000) return "is at 1 Mbit/s, which IMD has no mode for";
    // The record counts its sectors in one byte.
    if (track.sectors.size() > 255) return "has more than 255 sectors";
    // put_record writes the first sector's code for the whole track and no size table, so the
    // others must match it.
    const uint8_t size_code = track.sectors[0].id.size_code;
    for (const Sector& s : track.sectors) {
        if (s.id.size_code != size_code) return "has sectors of different sizes, which IMD cannot hold";
        // A record states no data length of its own: the reader works it out from the size code,
        // and a sector of another length would shift everything behind it.
        if (s.data.size() != data_bytes(s))
            return "has a sector of " + std::to_string(s.data.size()) + " bytes where its ID says " +
                   std::to_string(data_bytes(s));
    }
    if (size_code > max_size_code)
        return "has sectors of " + std::to_string(128u << (size_code & 7)) + " bytes; IMD holds at most 8192";
    // The reader refuses a track that claims more (a damaged file).
    if (track.sectors.size() * (size_t(128) << size_code) > track_capacity(track.rate))
        return "has more sectors than a revolution at its rate carries";
    return {};
}

// The cylinder count can be raised by the caller but not lowered: 40 on the diskette and 80 asked
// for gives 80. Gap and fill come from the first formatted track, or from a default Track when
// none is formatted.
ImdGeometry imd_geometry(const DisketteTracks& disk, unsigned cylinders) {
    const auto first = std::find_if(disk.tracks.begin(), disk.tracks.end(), [](const Track& t) { return t.formatted; });
    const Track blank;
    const Track& sample = first != disk.tracks.end() ? *first : blank;
    return {std::max(unsigned(disk.cylinders), cylinders), disk.heads, disk.rpm, sample.gap3, sample.fill};
}

std::vector<uint8_t> imd_header(const DisketteTracks& disk, const ImdWriteOptions& options) {
    const ImdGeometry g = imd_geometry(disk, options.cylinders);
    // A time of zero stands for now.
    std::time_t now = options.time ? options.time : std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char line[96];
    std::snprintf(line, sizeof line, "IMD 1.18: %02d/%02d/%04d %02d:%02d:%02d\r\n", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    std::string text = line;
    size_t start = 0;
    // The comment is split at line feeds and each line ended with CR LF. A final line feed adds no
    // empty line.
    while (start < options.comment.size()) {
        size_t end = options.comment.find('\n', start);
        if (end == std::string::npos) end = options.comment.size();
        std::string part = options.comment.substr(start, end - start);
        // An end mark inside the comment would end the header early, and the reader would take the
        // remaining text for track records.
        std::replace(part.begin(), part.end(), char(end_of_comment), ' ');
        // Text that already has CR LF line ends would otherwise get two carriage returns.
        std::erase(part, '\r');
        text += part + "\r\n";
        start = end + 1;
    }
    // Comes last because read_imd keeps the last such line it meets, so this one wins over any in
    // the caller's comment.
    std::snprintf(line, sizeof line, "%s cyl=%u heads=%u rpm=%u gap3=%02X fill=%02X\r\n", geometry_key, g.cylinders,
                  g.heads, g.rpm, unsigned(g.gap3), unsigned(g.fill));
    text += line;
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(end_of_comment);
    return out;
}

namespace {

// The record of a track IMD holds, with or without maps: its length, and
// its bytes put at `at`.
size_t record_length(const Track& track, bool maps) {
    // Five fixed bytes, one to three maps of a byte per sector, then a type byte and the data for
    // each sector. Nine sectors of 512 bytes take 5 + 9 + 9 * 513 = 4631 bytes, or 4649 with all
    // maps.
    size_t length = 5 + track.sectors.size() * (maps ? 3 : 1);
    for (const Sector& s : track.sectors) length += 1 + s.data.size();
    return length;
}

// Needs record_length() bytes at `at` for the same `maps`, and a track that passed has_record():
// it reads the first sector without asking whether there is one.
void put_record(const Track& track, unsigned c, unsigned h, bool maps, uint8_t* at) {
    *at++ = mode_of(track);
    *at++ = uint8_t(c);
    // MAME takes the head byte, flags and all, as H when only a cylinder map
    // is given: both maps go together.
    *at++ = uint8_t(h | (maps ? cylinder_map_flag | head_map_flag : 0));
    *at++ = uint8_t(track.sectors.size());
    *at++ = track.sectors[0].id.size_code;
    for (const Sector& s : track.sectors) *at++ = s.id.sector;
    if (maps) {
        // Each map is written whole before the next, in the order read_imd takes them.
        for (const Sector& s : track.sectors) *at++ = s.id.cylinder;
        for (const Sector& s : track.sectors) *at++ = s.id.head;
    }
    for (const Sector& s : track.sectors) {
        *at++ = imd_record_type(s.status);
        // Data of one repeated byte is still written at full length, not as a compressed record:
        // imd_sector_offset counts on the full size.
        if (s.data.uniform()) std::memset(at, s.data.fill(), s.data.size());
        else if (!s.data.empty()) std::memcpy(at, s.data.data(), s.data.size());
        at += s.data.size();
    }
}

// Whether `track` has a record, after the checks write_imd makes.
bool has_record(const Track& track, unsigned c, unsigned h) {
    if (!track.formatted || track.sectors.empty()) return false;  // no record: unformatted (IMD.TXT 2.9)
    if (const std::string why = imd_cannot_hold(track); !why.empty())
        throw MediaError("IMD: " + where(c, h) + " " + why);
    return true;
}

}  // namespace

// The checks come before `out` is touched, so a refused track leaves it as it was.
void append_imd_record(const Track& track, unsigned c, unsigned h, std::vector<uint8_t>& out) {
    if (!has_record(track, c, h)) return;
    const bool maps = needs_maps(track, c, h);
    const size_t start = out.size();
    out.resize(start + record_length(track, maps));
    put_record(track, c, h, maps, out.data() + start);
}

void imd_record(const Track& track, unsigned c, unsigned h, std::vector<uint8_t>& out) {
    // An empty `out` tells the caller that the track has no record.
    if (!has_record(track, c, h)) return out.clear();
    const bool maps = needs_maps(track, c, h);
    // Room the last record left is reused as it is: it is written over whole.
    out.resize(record_length(track, maps));
    put_record(track, c, h, maps, out.data());
}

// Counts from the record's first byte to the type byte of sector `index`; its data starts one byte
// later. For 512-byte sectors, nine to a track without maps, sector 2 is at 14 + 2 * 513 = 1040.
// An ID change that brings in maps moves all sectors, so the offset holds only for the track as
// passed.
size_t imd_sector_offset(const Track& track, unsigned c, unsigned h, size_t index) {
    size_t at = 5 + track.sectors.size() * (needs_maps(track, c, h) ? 3 : 1);
    for (size_t i = 0; i < index; ++i) at += 1 + track.sectors[i].data.size();
    return at;
}

std::vector<uint8_t> write_imd(const DisketteTracks& disk, const ImdWriteOptions& options) {
    // The loops below look up each cylinder and head, which needs a track for each pair.
    if (disk.tracks.size() != size_t(disk.cylinders) * disk.heads)
        throw MediaError("IMD: the diskette's tracks do not match its cylinders and heads");
    std::vector<uint8_t> out = imd_header(disk, options);
    for (unsigned c = 0; c < disk.cylinders; ++c)
        for (unsigned h = 0; h < disk.heads; ++h) append_imd_record(disk.at(c, h), c, h, out);
    return out;
}

DisketteTracks read_imd(std::span<const uint8_t> file, std::string* comment) {
    if (file.size() < 4 || std::memcmp(file.data(), "IMD ", 4) != 0)
        throw MediaError("IMD: the file does not begin with \"IMD \"");
    // The first 1Ah in the file ends the header; later ones are ordinary data.
    const auto* eof = static_cast<const uint8_t*>(std::memchr(file.data(), end_of_comment, file.size()));
    if (!eof) throw MediaError("IMD: the header's comment has no end (1Ah); the file is truncated or not IMD");
    const std::string header(file.begin(), file.begin() + (eof - file.data()));

    // The first line is the signature and date; the rest is the comment.
    GeometryLine geometry;
    std::string rest;
    size_t start = header.find('\n');
    // A header of a single line has no comment, and the loop is then skipped.
    start = start == std::string::npos ? header.size() : start + 1;
    while (start < header.size()) {
        size_t end = header.find('\n', start);
        if (end == std::string::npos) end = header.size();
        std::string line = header.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with(geometry_key)) geometry = parse_geometry(line);
        else rest += line + "\n";
        start = end + 1;
    }
    // Set before any record is read, so the caller has the comment even when a record is refused
    // later.
    if (comment) *comment = rest;

    // Kept aside until the file is read through, because the highest cylinder and head decide how
    // many tracks the diskette gets.
    struct Record {
        unsigned cylinder, head;
        Track track;
    };
    std::vector<Record> records;
    Reader in(file, size_t(eof - file.data()) + 1);
    while (!in.done()) {
        const auto head_fields = in.take(5, "a track header");
        const uint8_t mode = head_fields[0], cylinder = head_fields[1], head_byte = head_fields[2];
        const uint8_t count = head_fields[3], size_byte = head_fields[4];
        // Bit 0 alone; the map flags are looked at separately below.
        const unsigned head = head_byte & 1;
        const std::string at = where(cylinder, head);
        Track track;
        // 6 and 9 are what libdsk writes for 1 Mbit/s FM and MFM.
        if (mode > 5 && mode != 6 && mode != 9)
            throw MediaError("IMD: " + at + " has mode " + std::to_string(mode) + ", not 0-5");
        constexpr DataRate rates[] = {DataRate::k500, DataRate::k250, DataRate::k250};  // 300: DD media at 360 rpm
        track.rate = mode >= 6 ? DataRate::k1000 : rates[mode % 3];
        // Mode 4, for example, is MFM, and 4 % 3 = 1 picks the second rate of the table. Mode 6 is
        // the one FM mode above 2.
        track.encoding = (mode >= 3 && mode != 6) ? Encoding::mfm : Encoding::fm;
        // Bits 1 to 5 must be clear.
        if (head_byte & ~(cylinder_map_flag | head_map_flag | 1))
            throw MediaError("IMD: track " + std::to_string(cylinder) + " has head byte " + std::to_string(head_byte));
        // The count is the highest cylinder plus one and must fit in 8 bits, so 254 is the last
        // that can be held.
        if (cylinder == 255) throw MediaError("IMD: cylinder 255 is beyond any diskette");
        if (size_byte > max_size_code && size_byte != size_table)
            throw MediaError("IMD: " + at + " has sector size code " + std::to_string(size_byte));
        // A second record would silently replace the first when the tracks are put in place. It
        // also bounds the list to 510 records, which keeps this search short.
        for (const Record& r : records)
            if (r.cylinder == cylinder && r.head == head) throw MediaError("IMD: " + at + " appears twice");

        const auto numbers = in.take(count, "a sector map");
        // Left empty, these mean that the IDs carry the track's own cylinder and head. Either map
        // may come without the other.
        std::span<const uint8_t> cylinders, heads;
        if (head_byte & cylinder_map_flag) cylinders = in.take(count, "a cylinder map");
        if (head_byte & head_map_flag) heads = in.take(count, "a head map");
        std::vector<uint8_t> codes(count, size_byte);
        if (size_byte == size_table) {
            const auto table = in.take(2 * size_t(count), "a sector size table");
            for (unsigned i = 0; i < count; ++i) {
                // Low byte first: 00h 02h is 512, which the search below finds as code 2.
                const unsigned bytes = table[2 * i] | table[2 * i + 1] << 8;
                uint8_t n = 0;
                while (n <= max_size_code && (128u << n) != bytes) ++n;
                // The search ran past the last code, so the size is not one of 128, 256 and so on
                // to 8192.
                if (n > max_size_code)
                    throw MediaError("IMD: " + at + " has a sector of " + std::to_string(bytes) + " bytes");
                codes[i] = n;
            }
        }
        // A track holds what one revolution at its rate carries, and no
        // more: what a damaged or hostile file claims beyond it is refused
        // before any of it is expanded.
        size_t total = 0;
        // Sectors without data count too: nine of code 2 make 4608 bytes, whatever their record
        // types.
        for (uint8_t n : codes) total += size_t(128) << n;
        if (total > track_capacity(track.rate))
            throw MediaError("IMD: the sectors of " + at + " hold " + std::to_string(total) +
                             " bytes, more than a track at " + std::to_string(kbit_per_second(track.rate)) +
                             " kbit/s carries");

        // A record of no sectors is kept as an unformatted track, and still counts towards the
        // diskette's cylinders and heads.
        track.formatted = count > 0;
        std::optional<uint8_t> compressed_fill;
        for (unsigned i = 0; i < count; ++i) {
            Sector s;
            s.id = {cylinders.empty() ? cylinder : cylinders[i], heads.empty() ? uint8_t(head) : heads[i], numbers[i],
                    codes[i]};
            const uint8_t type = in.byte("a sector record");
            if (type > last_record)
                throw MediaError("IMD: a sector of " + at + " has record type " + std::to_string(type) + ", not 0-8");
            s.status = status_of(type);
            // Nothing follows the type byte of an unavailable sector.
            if (type != unavailable) {
                const bool filled = type % 2 == 0;
                if (filled) {
                    s.data.assign(s.id.size_bytes(), in.byte("a sector record"));
                    if (!compressed_fill) compressed_fill = std::as_const(s.data)[0];
                } else {
                    const auto data = in.take(s.id.size_bytes(), "a sector's data");
                    s.data.assign(data.begin(), data.end());
                }
            }
            track.sectors.push_back(std::move(s));
        }
        track.gap3 = geometry.gap3.value_or(usual_format_gap(track.rate, count));
        // The geometry line goes first, then the first compressed sector's byte, then what fill_of
        // makes of the sectors, which must therefore all be in place by now.
        track.fill = geometry.fill.value_or(compressed_fill.value_or(fill_of(track.sectors)));
        records.push_back({cylinder, head, std::move(track)});
    }

    DisketteTracks disk;
    // The geometry line's counts are a lower bound: the records can raise them, so that each
    // record finds its place below.
    unsigned cylinders = geometry.cylinders, heads = geometry.heads;
    bool second_side = false;
    for (const Record& r : records) {
        cylinders = std::max(cylinders, r.cylinder + 1);
        second_side = second_side || r.head == 1;
    }
    // With no count given, one head is assumed only when there are records and all are on head 0.
    if (!heads) heads = (second_side || records.empty()) ? 2 : 1;
    heads = std::max(heads, second_side ? 2u : 1u);
    // Without our line, 500 kbit/s tracks of at most 15 sectors are taken
    // for a 1.2 MB diskette, which turns at 360 rpm.
    bool high_density_15 = false, other = false;
    // Any formatted track at another rate or with more sectors speaks against 360 rpm: 15 sectors
    // at 500 kbit/s throughout give 360, while one track of 18 among them gives 300.
    for (const Record& r : records) {
        if (!r.track.formatted) continue;
        if (r.track.rate == DataRate::k500 && r.track.sectors.size() <= 15) high_density_15 = true;
        else other = true;
    }
    disk.rpm = geometry.rpm ? geometry.rpm : (high_density_15 && !other) ? 360 : 300;
    // Both limits above, 255 in the geometry line and 254 for a record's cylinder, keep this from
    // being cut off.
    disk.cylinders = uint8_t(cylinders);
    disk.heads = uint8_t(heads);
    // Tracks that no record fills stay default ones, unformatted.
    disk.tracks.resize(size_t(cylinders) * heads);
    for (Record& r : records) disk.at(r.cylinder, r.head) = std::move(r.track);
    // An unformatted track keeps the rate of the diskette's other tracks.
    const Track* formatted = nullptr;
    // The pointer stays good because the list of tracks no longer changes size.
    for (const Track& t : disk.tracks)
        if (t.formatted && !formatted) formatted = &t;
    if (formatted)
        for (Track& t : disk.tracks)
            if (!t.formatted) {
                // Gap and fill are taken over with the rate. On a diskette with no formatted track
                // the blank ones stay as they are.
                t.rate = formatted->rate;
                t.gap3 = formatted->gap3;
                t.fill = formatted->fill;
            }
    return disk;
}

}  // namespace pc::media
