// HFE image files (.hfe): every track as the MFM cells of one revolution,
// gaps, syncs, address marks, CRCs and fill as the format laid them down
// (the codec is hfe.hpp).
//
// Every cylinder has a fixed place in the file, so a call that changes a
// track lays down its cylinder again and writes it over its old place. The
// whole file is written anew (beside it, renamed over it) when its layout
// changes: the bit rate (that of the fastest track), the speed, the sides or
// the cylinders (a format makes the file the diskette's full size at its
// first track: cylinders_to_store), and at the first change of a file
// another tool laid out.
//
// What HFE cannot hold (FM tracks, tracks at 1 Mbit/s or at a rate that
// does not share the file's cells, sectors that overrun a revolution) is
// left out of the file, as an unformatted track, and said in the note.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/hfe.hpp"
#include "platform/media/image_diskette.hpp"

namespace pc {

class HfeFormat : public ImageFormat {
public:
    media::DisketteTracks load(std::span<const uint8_t> bytes) override;
    bool store(ImageFile& file, const media::DisketteTracks& tracks, const TrackChange& change) override;
    std::string shortfall(const media::DisketteTracks& tracks) const override;

private:
    // The layout the file takes for `tracks` after `change`.
    media::HfeLayout layout_for(const media::DisketteTracks& tracks, const TrackChange& change) const;

    std::optional<media::HfeLayout> layout_;  // the file's, when laid out here
    std::vector<uint8_t> cylinder_, side_;    // the cylinder last written, and the codec's scratch
    std::optional<unsigned> cached_;          // which cylinder cylinder_ holds, as in the file
};

}  // namespace pc
