// HFE (version 1) bit-cell images: the form HxC floppy emulators, Gotek
// drives with FlashFloppy and flux writers (Greaseweazle) take, and MAME
// reads. Every track is stored as the MFM cells of one revolution (see
// mfm.hpp), so gaps, syncs, address marks, CRCs and fill are as the format
// laid them down.
//
//   block 0   header (little endian)
//     0  "HXCPICFE"           8  revision 0         9  cylinders
//     10 sides                11 encoding (0 = IBM MFM)
//     12 bit rate, kbit/s (the data rate; cells run at twice that)
//     14 rpm                  16 interface mode (0 IBM PC DD, 1 IBM PC HD)
//     17 01h                  18 track list block (1)
//     20 write allowed (FFh)  21 single step (FFh; 00h double step)
//     22-25 no alternate encoding for track 0 (FFh); FFh to the end of the block
//   block 1   track list: per cylinder its first block and its length in
//             bytes, both sides together (u16 each); FFh to the end
//   block 2.. each cylinder in 512-byte blocks: 256 bytes of side 0, then
//             256 bytes of side 1
//
// Every cylinder has the same place and length, so one cylinder can be laid
// down anew and written over its old place in the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/media/images/mfm.hpp"
#include "platform/media/track.hpp"

namespace pc::media {

// Where the cylinders of an HFE file lie, and its header's figures.
struct HfeLayout {
    unsigned kbit_per_second = 500;  // the header's bit rate: the fastest track's data rate
    unsigned rpm = 300;
    uint8_t cylinders = 0;
    uint8_t heads = 2;
    size_t side_bytes = 0;    // bytes of cells one revolution of one side takes
    size_t first_block = 2;   // the first cylinder's block, after the header and track list

    size_t cylinder_bytes() const { return (side_bytes + 255) / 256 * 512; }
    size_t cylinder_offset(unsigned cylinder) const { return first_block * 512 + cylinder * cylinder_bytes(); }
    size_t file_bytes() const { return cylinder_offset(cylinders); }
};

// The layout of `disk` as an HFE file. Throws MediaError when HFE cannot
// hold it: FM tracks, 1 Mbit/s, rates that do not share one cell rate (300
// with 250 or 500 kbit/s), sectors that do not fit in a revolution.
HfeLayout hfe_layout(const DisketteTracks& disk);
// The layout of a file of this rate (kbit/s, at most 500), speed and size.
HfeLayout hfe_layout(unsigned kbit_per_second, unsigned rpm, uint8_t cylinders, uint8_t heads);

// Why a file of `layout` cannot hold `track`, for a message ("is FM; only
// MFM tracks can be written"): FM, a rate other than the file's or half of
// it, sectors that do not fit one revolution. Empty when it can: always for
// an unformatted track.
std::string hfe_cannot_hold(const HfeLayout& layout, const Track& track);

// The header and track list: the first first_block * 512 bytes of the file.
std::vector<uint8_t> hfe_header(const HfeLayout& layout);

// Whether side `head` of `cylinder` holds flux in a file of `layout`: a
// formatted track the layout can hold. Other sides are zeros in the file.
bool hfe_holds_flux(const DisketteTracks& disk, const HfeLayout& layout, unsigned cylinder, unsigned head);

// Lays down side `head` of `cylinder` of `disk` into `side` as the cells of
// one revolution in the order they pass the head: layout.cylinder_bytes() / 2
// bytes, which the file holds as 256-byte chunks, the first in the first
// half of each 512-byte block of the cylinder for head 0, in the second for
// head 1 (hfe_chunk_bytes). A track the layout cannot hold, a head or
// cylinder beyond the diskette's, is zeros: no flux. With `before`, `side`
// holds that track as this laid it down in a file of this layout, and only
// what differs is laid down again (reencode_mfm_track). `laid`, when given,
// is set to the bytes of `side` laid down, in order: every byte that
// differs from what `side` held lies in them. True when the side holds flux
// (hfe_holds_flux).
constexpr size_t hfe_chunk_bytes = 256;
bool encode_hfe_track(const DisketteTracks& disk, const HfeLayout& layout, unsigned cylinder, unsigned head,
                      std::span<uint8_t> side, const Track* before = nullptr, std::vector<CellRange>* laid = nullptr);

// Lays down cylinder `cylinder` of `disk`, both sides, into `out`
// (layout.cylinder_bytes() bytes, for layout.cylinder_offset(cylinder)).
// A track the layout cannot hold, and a cylinder beyond the diskette's, is
// left without flux, as an unformatted one. `scratch`, when given, is the
// buffer it works in.
void encode_hfe_cylinder(const DisketteTracks& disk, const HfeLayout& layout, unsigned cylinder,
                         std::span<uint8_t> out, std::vector<uint8_t>* scratch = nullptr);
// The same for side `head` alone: the other side's bytes in `out` stay.
void encode_hfe_side(const DisketteTracks& disk, const HfeLayout& layout, unsigned cylinder, unsigned head,
                     std::span<uint8_t> out, std::vector<uint8_t>* scratch = nullptr);

// The whole file.
std::vector<uint8_t> write_hfe(const DisketteTracks& disk);

// Reads an HFE v1 file by decoding the cells of every track. Tracks at half
// the file's bit rate are found too; a track at 300 kbit/s in a 360 rpm
// revolution is the double-density diskette that a 360 KB drive reads at
// 250 kbit/s and 300 rpm, and is given as such. Throws MediaError for a file
// that is not HFE v1, is damaged or truncated, or holds FM tracks.
DisketteTracks read_hfe(std::span<const uint8_t> file);

}  // namespace pc::media
