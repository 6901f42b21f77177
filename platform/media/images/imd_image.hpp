// ImageDisk image files (.imd): every track as it was formatted, with its
// data rate, its sector IDs in physical order and each sector's status;
// unformatted tracks have no record (the codec is imd.hpp).
//
// The file is laid out as write_imd lays it out: the header, then one
// record a formatted track in cylinder order. A call that changes a track
// writes that track's record alone (sectors written side by side: their
// records alone) where it keeps its length (a write, a format in the same layout)
// or is the last in the file (a new diskette formatted from cylinder 0 on);
// what it replaces is put back from the track as it was when the host
// refuses the write. Any other change, and the first change of
// a file another tool wrote, rewrites the whole file (beside it, renamed
// over it). While a format is under way the header already gives the
// diskette's full count of cylinders (cylinders_to_store), so it does not
// change with every cylinder.
//
// What IMD cannot hold (tracks at 1 Mbit/s, sectors of different sizes on
// one track, over 8 KB) is left out of the file and said in the note.
#pragma once
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "platform/media/images/image_diskette.hpp"
#include "platform/media/images/imd.hpp"

namespace pc {

class ImdFormat : public ImageFormat {
public:
    media::DisketteTracks load(std::span<const uint8_t> bytes) override;
    bool store(ImageFile& file, const media::DisketteTracks& tracks, const TrackChange& change) override;
    std::string shortfall(const media::DisketteTracks& tracks) const override;

private:
    bool rewrite(ImageFile& file, const media::DisketteTracks& tracks, const media::ImdGeometry& geometry,
                 bool formatting);
    static bool in_place(const media::Track& t, const TrackChange& change);

    std::string comment_ = "vellidor";  // the header's comment: another tool's is kept
    std::time_t made_ = 0;              // the header's date: when this run first wrote the file whole
    // The file as laid out here: its header, what it says, and the length
    // of each track's record (0: none), cylinder by cylinder, head 0 first.
    // An empty header: the file is not (yet) one laid out here.
    std::vector<uint8_t> header_;
    media::ImdGeometry geometry_;
    std::vector<size_t> lengths_;
    size_t in_records_ = 0;  // their sum
    std::vector<uint8_t> record_, previous_;  // the record being written, and the one it replaces
    // The written sectors' record types, each with the one it replaces, and
    // their records and those they replace as pieces of the file.
    std::vector<uint8_t> types_;
    std::vector<iovec> sector_pieces_, previous_pieces_;
};

}  // namespace pc
