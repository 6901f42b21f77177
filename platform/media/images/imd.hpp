// ImageDisk (.IMD) images: the sectors of each track with their IDs, data
// rate and status, as ImageDisk 1.18 describes them (its manual, section 6,
// places the format in the public domain).
//
//   "IMD 1.18: dd/mm/yyyy hh:mm:ss" CR LF, a comment, 1Ah
//   then per track:
//     mode            0-2 FM at 500/300/250 kbit/s, 3-5 MFM at 500/300/250
//     cylinder, head  head bit 7: a cylinder map follows; bit 6: a head map
//     sectors, size   N (128 << N bytes); FFh: a table of 16-bit sizes
//     sector map      R of each sector in physical order
//     cylinder map, head map (if flagged)
//     one record a sector: 00 no data; 01 data; 02 one byte for all the
//       data; 03/04 the same, deleted; 05/06 with a data error; 07/08 deleted
//       with a data error
//
// A track without a record is unformatted; gaps are not stored. What we
// write is what the readers in use take: unformatted tracks (and formatted
// ones without sectors) left out, no compression, both maps whenever one is
// needed, no FFh size tables. A
// comment line "x-geometry: cyl=80 heads=2 rpm=300 gap3=6C fill=F6" keeps
// what the format itself cannot: the cylinders beyond the last formatted
// one, the media's speed, and the format's gap and fill byte.
#pragma once
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "platform/media/track.hpp"

namespace pc::media {

struct ImdWriteOptions {
    std::string comment = "vellidor";  // lines separated by LF; written as CR LF lines
    std::time_t time = 0;              // the header's date and time (local); 0: now
    // The cylinders the geometry line gives, where the diskette has more
    // than its tracks reach (a format under way); 0: disk.cylinders.
    unsigned cylinders = 0;
};

// The file for `disk`. Throws MediaError for what IMD cannot hold
// (imd_cannot_hold).
std::vector<uint8_t> write_imd(const DisketteTracks& disk, const ImdWriteOptions& options = {});

// The pieces of that file, for a writer that updates a file track by track:
// the header up to and with its 1Ah, and the record of one track (nothing
// for an unformatted track or one without sectors), which throws
// MediaError as write_imd does.
std::vector<uint8_t> imd_header(const DisketteTracks& disk, const ImdWriteOptions& options = {});
void append_imd_record(const Track& track, unsigned cylinder, unsigned head, std::vector<uint8_t>& out);
// The same record as the whole of `out` (empty for none), in the room
// `out` already has: a writer that keeps it from record to record makes it
// once.
void imd_record(const Track& track, unsigned cylinder, unsigned head, std::vector<uint8_t>& out);

// What the header says of `disk` besides its comment and date (the
// geometry line), with options.cylinders `cylinders`: the header changes
// only with it.
struct ImdGeometry {
    unsigned cylinders = 0, heads = 0, rpm = 0;
    uint8_t gap3 = 0, fill = 0;
    friend bool operator==(const ImdGeometry&, const ImdGeometry&) = default;
};
ImdGeometry imd_geometry(const DisketteTracks& disk, unsigned cylinders = 0);

// Where the record of sector `index` (its type byte, then its data) begins
// in the record of `track` at `cylinder`, `head`, and its type byte: a
// writer may put a sector's new record over its old one where the two are
// as long.
size_t imd_sector_offset(const Track& track, unsigned cylinder, unsigned head, size_t index);
uint8_t imd_record_type(SectorStatus status);

// Why IMD cannot hold `track`, for a message ("is at 1 Mbit/s, which IMD has
// no mode for"): a track at 1 Mbit/s, one whose sectors differ in size,
// more than 255 sectors, sectors over 8 KB, a data field of another length
// than its ID gives. Empty when it can.
std::string imd_cannot_hold(const Track& track);

// Reads an IMD file, as ImageDisk and other tools (libdsk, HxC) write them:
// compressed records, sector maps, FFh size tables, 0-sector tracks. A mode
// 4 track (300 kbit/s: double-density media in a 360 rpm drive) is the
// diskette a 300 rpm drive reads at 250. The comment, without our geometry
// line, goes to `comment` when given. Throws MediaError for a file that is
// not IMD, is truncated or damaged, or holds a track no diskette can.
DisketteTracks read_imd(std::span<const uint8_t> file, std::string* comment = nullptr);

}  // namespace pc::media
