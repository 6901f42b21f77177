// HFE image files (.hfe): every track as the MFM cells of one revolution,
// gaps, syncs, address marks, CRCs and fill as the format laid them down
// (the codec is hfe.hpp).
//
// Every cylinder has a fixed place in the file, so a call that changes a
// track lays that side down again (over the track laid down last on that
// head, as far as it differs) and writes it over its old place: the blocks
// of the cylinder where it differs from what the file holds (a whole
// cylinder for a format, a few blocks for a sector written). The writer
// keeps the cylinder it wrote last, as the file holds it, and lays the next
// write down in a second one, copying into it only what changed since that
// one was written; it knows which cylinders the file holds as zeros. What a
// write replaces is put back from memory when the host refuses it, and read
// from the file first only for a cylinder it holds neither of. The whole
// file is written anew (beside it, renamed over it) when its layout
// changes: the bit rate (that of the fastest track), the speed, the sides or
// the cylinders (a format makes the file the diskette's full size at its
// first track: cylinders_to_store), and at the first change of a file
// another tool laid out.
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

class HfeFormat : public ImageFormat {
public:
    media::DisketteTracks load(std::span<const uint8_t> bytes) override;
    bool store(ImageFile& file, const media::DisketteTracks& tracks, const TrackChange& change) override;
    std::string shortfall(const media::DisketteTracks& tracks) const override;

private:
    // Bytes that are laid down whole before they are read: not cleared when
    // made. A resize to the size they have keeps them.
    class LaidBytes {
    public:
        void resize(size_t size) {
            if (size != size_) bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
            size_ = size;
        }
        uint8_t* data() { return bytes_.get(); }
        const uint8_t* data() const { return bytes_.get(); }
        size_t size() const { return size_; }
        std::span<uint8_t> span() { return {bytes_.get(), size_}; }

    private:
        std::unique_ptr<uint8_t[]> bytes_;
        size_t size_ = 0;
    };
    // By head, the cells of the track last laid down on it, one revolution
    // in order: the next track on that head is laid down over them, as far
    // as it differs. Each lay makes a new version of them.
    struct Side {
        LaidBytes cells;
        media::Track track;       // what the cells hold, when held
        media::HfeLayout layout;  // in a file of this layout
        bool held = false;
        uint64_t version = 0;
        // The last two lays: the version each was laid over, and the bytes
        // of the cells it laid down.
        struct Step {
            uint64_t from = 0;
            std::vector<media::CellRange> laid;
        };
        std::array<Step, 2> steps{};
    };
    // A cylinder in the file's order, and by head what its side holds: a
    // version of that head's cells, zeros (no flux), or what is not known.
    static constexpr uint64_t unknown = 0, no_flux = 1, first_version = 2;
    struct Cylinder {
        LaidBytes bytes;
        std::array<uint64_t, 2> holds{};
    };

    // The layout the file takes for `tracks` after `change`.
    media::HfeLayout layout_for(const media::DisketteTracks& tracks, const TrackChange& change) const;
    // The whole file anew, in `layout`.
    bool rewrite(ImageFile& file, const media::DisketteTracks& tracks, const media::HfeLayout& layout);
    // Side `head` of cylinder `c` laid down again and written over its place
    // in the file: cylinder c is the one the file holds in cylinders_, or the
    // file holds zeros there.
    bool store_side(ImageFile& file, const media::DisketteTracks& tracks, const media::HfeLayout& layout, unsigned c,
                    unsigned head);
    // Side `head` of cylinder `c` laid down over sides_[head]'s cells.
    void lay_side(const media::DisketteTracks& tracks, const media::HfeLayout& layout, unsigned c, unsigned head);
    // Calls `each` with the bytes of sides_[head]'s cells that may differ
    // from their version `version`, range by range: all of them where that
    // is not one of the last two.
    template <class Each>
    void laid_since(unsigned head, uint64_t version, Each each) const;
    // The cylinder of cylinders_ that is not the file's, `bytes` long.
    Cylinder& spare(size_t bytes);
    // Side `head` of `to` made to hold sides_[head]'s cells; zeros; what
    // `from` holds there.
    void take_cells(Cylinder& to, unsigned head);
    void take_zeros(Cylinder& to, unsigned head);
    void take_side(Cylinder& to, const Cylinder& from, unsigned head);

    std::optional<media::HfeLayout> layout_;  // the file's, when laid out here
    std::optional<unsigned> cached_;          // the cylinder cylinders_[file_] holds as the file does
    std::vector<bool> zeros_;                 // by cylinder: the file holds zeros there (no flux)
    std::array<Side, 2> sides_;
    // The file's cylinder cached_, and the one the next write is laid down
    // in (it takes the file's place once written).
    std::array<Cylinder, 2> cylinders_;
    unsigned file_ = 0;
    uint64_t versions_ = first_version;
};

}  // namespace pc
