// A track as MFM bit cells: what a uPD765's FORMAT TRACK lays down on the
// media (the IBM System/34 double-density layout), and what its READ DATA
// finds there again.
//
//   gap 4a  80 x 4Eh                  after the index pulse
//   sync    12 x 00h
//   IAM     C2h C2h C2h FCh           C2h with a missing clock (cells 5224h)
//   gap 1   50 x 4Eh
//   per sector:
//     sync  12 x 00h
//     IDAM  A1h A1h A1h FEh           A1h with a missing clock (cells 4489h)
//     ID    C H R N, CRC
//     gap 2 22 x 4Eh
//     sync  12 x 00h
//     DAM   A1h A1h A1h FBh           F8h: deleted data
//     data  128 << N bytes, CRC
//     gap 3 the format gap length (parameter table byte 7) x 4Eh
//   gap 4b  4Eh up to the index
//
// The CRC is CRC-16/CCITT (polynomial 1021h, preset FFFFh) over the three
// A1h, the mark and what follows it, high byte first. MFM: a data 1 is the
// cell pair 01, a data 0 is 10 after a 0 and 00 after a 1.
//
// Cells are stored as in an HFE file: 8 to a byte, the first in time in the
// least significant bit, a 1 where the flux changes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/media/track.hpp"

namespace pc::media {

// Bytes of cells in one revolution at this data rate: two cells a data bit.
// 500 kbit/s at 300 rpm: 25,000; at 360 rpm: 20,833; 250 kbit/s at 300 rpm: 12,500.
constexpr size_t cell_bytes_per_revolution(unsigned kbit_per_second, unsigned rpm) {
    return size_t(kbit_per_second) * 15000 / rpm;
}

// The format gap the usual PC formats use at this rate and sector count
// (6Ch for 18 sectors at 500 kbit/s, 54h for 15, 50h at double density):
// what a track read from an image that does not record its gap is given.
uint8_t usual_format_gap(DataRate rate, size_t sectors);

// The bytes of data the track model keeps for a sector: its ID's size, none
// for a sector without a data field.
inline size_t data_bytes(const Sector& s) { return s.status == SectorStatus::no_data ? 0 : s.id.size_bytes(); }

// The fill byte a format left on these sectors: the byte that most often
// fills a whole good sector; F6h (the parameter table's) where none does.
uint8_t fill_of(const std::vector<Sector>& sectors);

// Data bytes a format of `track` lays down from the index to the CRC of its
// last data field (the last gap 3 may run into the index).
size_t mfm_format_bytes(const Track& track);

// Lays down `track` over one revolution of `cells`, each cell taking
// `samples_per_cell` (1 or 2) positions: 2 records a track at half the
// rate the cells are stored at. An unformatted track has no flux at all.
// The track must be MFM, its sectors' data id.size_bytes() long (empty for
// no_data), and fit: mfm_format_bytes(track) * 16 * samples_per_cell cells.
// A data_error sector is written with a wrong data CRC, a no_data one with
// gap bytes where its data field was.
void encode_mfm_track(const Track& track, unsigned samples_per_cell, std::span<uint8_t> cells);

// Bytes [first, end) of a track's cells.
struct CellRange {
    size_t first = 0, end = 0;
};

// The same over `cells` that hold `before` as encode_mfm_track laid it down,
// with the same samples_per_cell: where the two have their sectors in the
// same places (the same count, sizes and gap 3), only the ID fields and data
// fields that differ are laid down again (the IDs of a format's next track,
// a sector written); else the whole track. `laid`, when given, is set to
// the bytes of `cells` it laid down, in order: every byte that differs now
// lies in them (none when nothing does).
void reencode_mfm_track(const Track& track, const Track& before, unsigned samples_per_cell, std::span<uint8_t> cells,
                        std::vector<CellRange>* laid = nullptr);

// Reads one revolution of `cells` as a controller does: every ID with a good
// CRC becomes a sector, in the order found from the index, with the data
// field that follows it (good, data_error, deleted or no_data). Cells are
// taken `samples_per_cell` positions at a time from position `phase`. The
// track's gap 3 is the gap found between two sectors and its fill the byte
// most often found filling a whole sector; where there is none, the usual
// gap and F6h. The track is given `rate`, the rate the cells were read at.
Track decode_mfm_track(std::span<const uint8_t> cells, DataRate rate, unsigned samples_per_cell = 1,
                       unsigned phase = 0);

}  // namespace pc::media
