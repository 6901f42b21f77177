// HFE image files (.hfe): every track as the MFM cells of one revolution,
// gaps, syncs, address marks, CRCs and fill as the format laid them down
// (the codec is hfe.hpp).
//
// Every cylinder has a fixed place in the file, so a call that changes a
// track lays that side down again (as far as it differs from the track laid
// down last) and writes it over its old place: the blocks of the cylinder
// where it differs from what the file holds (a whole cylinder for a format,
// a few blocks for a sector written). The writer keeps the cylinder it
// wrote last, as the file holds it, and knows which cylinders the file
// holds as zeros; what a write replaces is put back from memory when the
// host refuses it, and read from the file first only for a cylinder it
// holds neither of. The whole file is written anew (beside it, renamed over
// it) when its layout changes: the bit rate (that of the fastest track), the
// speed, the sides or the cylinders (a format makes the file the diskette's
// full size at its first track: cylinders_to_store), and at the first
// change of a file another tool laid out.
//
// What HFE cannot hold (FM tracks, tracks at 1 Mbit/s or at a rate that
// does not share the file's cells, sectors that overrun a revolution) is
// left out of the file, as an unformatted track, and said in the note.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/images/hfe.hpp"
#include "platform/media/images/image_diskette.hpp"

namespace pc {

// Bytes that are laid down whole before they are read: not cleared when
// made. A resize to the size they have keeps them.
class LaidBytes {
public:
    void resize(size_t size) {
        if (size != size_) bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
        size_ = size;
    }
    uint8_t* data() { return bytes_.get(); }
    size_t size() const { return size_; }
    std::span<uint8_t> span() { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
};

class HfeFormat : public ImageFormat {
public:
    media::DisketteTracks load(std::span<const uint8_t> bytes) override;
    bool store(ImageFile& file, const media::DisketteTracks& tracks, const TrackChange& change) override;
    std::string shortfall(const media::DisketteTracks& tracks) const override;

private:
    // The layout the file takes for `tracks` after `change`.
    media::HfeLayout layout_for(const media::DisketteTracks& tracks, const TrackChange& change) const;
    // The whole file anew, in `layout`.
    bool rewrite(ImageFile& file, const media::DisketteTracks& tracks, const media::HfeLayout& layout);
    // Side `head` of cylinder `c` laid down again and written over its place
    // in the file: cylinder c is held in cylinder_, or the file holds zeros
    // there.
    bool store_side(ImageFile& file, const media::DisketteTracks& tracks, const media::HfeLayout& layout, unsigned c,
                    unsigned head);
    // Both sides of cylinder `c` laid down into `out`, as the file holds
    // them; by head, whether each holds flux.
    std::array<bool, 2> lay_cylinder(const media::DisketteTracks& tracks, const media::HfeLayout& layout, unsigned c,
                                     std::span<uint8_t> out);
    // Side `head` of cylinder `c` laid down in sides_[head].
    media::HfeSideLaid lay_side(const media::DisketteTracks& tracks, const media::HfeLayout& layout, unsigned c,
                                unsigned head);

    std::optional<media::HfeLayout> layout_;  // the file's, when laid out here
    LaidBytes cylinder_;                      // what the file holds of cylinder cached_
    std::optional<unsigned> cached_;
    std::array<bool, 2> flux_{};              // by head: cylinder_ holds flux there (else zeros)
    std::vector<bool> zeros_;                 // by cylinder: the file holds zeros there (no flux)
    // By head, the cells of the track last laid down on it, one revolution
    // in order: the next track on that head is laid down over them, as far
    // as it differs, and only what differs is copied into cylinder_.
    struct Side {
        LaidBytes cells;
        media::Track track;       // what the cells hold, when held
        media::HfeLayout layout;  // in a file of this layout
        bool held = false;
        bool in_cylinder = false;  // cylinder_ holds these cells for this head
    };
    std::array<Side, 2> sides_;
    std::vector<uint8_t> old_;     // what a write in place replaces of a side,
    std::vector<iovec> previous_;  // and all it replaces
};

}  // namespace pc
