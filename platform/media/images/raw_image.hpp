// Raw diskette image files (.img, .ima, .vfd, .flp, the form emulators and
// mtools use): every sector of one geometry of the table in LBA order,
// nothing else: no rates, no IDs, no statuses, no unformatted tracks.
//
// The file takes the layout its tracks were formatted in. Each format call
// chooses the layout again, from the tracks formatted since the diskette
// went in (fresh) and all the others:
// - a geometry whose every track is fresh, formatted in its layout (R = 1
//   to its sector count, N = 2, as the program formats), with no fresh
//   track outside it, is complete: the file takes it at once (the one the
//   BIOS was told, INT 13h 17h/18h, where two are). A whole format thus
//   leaves exactly its geometry's size, also over a larger older format;
// - until then (a format under way, or cut short) the file keeps the layout
//   that holds the most of the diskette's sectors, the one being formatted
//   (or the file's own) where two hold as many.
// A change of layout rewrites the whole file (beside it, renamed over it);
// other calls write their track or sector in place, straight from the
// diskette's data. What the file cannot
// keep is said in the note at the end of the run (shortfall()).
#pragma once
#include <array>
#include <memory>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/media/images/image_diskette.hpp"

namespace pc {

class RawFormat : public ImageFormat {
public:
    RawFormat() { clear(); }
    // A file of a size in the geometry table is a diskette formatted in
    // that geometry; any other size is refused.
    media::DisketteTracks load(std::span<const uint8_t> bytes) override;
    media::DisketteTracks read(const ImageFile& file) override;
    bool store(ImageFile& file, const media::DisketteTracks& tracks, const TrackChange& change) override;
    std::string shortfall(const media::DisketteTracks& tracks) const override;

    // The geometry the file is laid out in; null while it is not made yet
    // or empty.
    const Geometry* layout() const { return layout_; }

    // Bytes of one value, for sectors of that byte throughout that lie side
    // by side in the file: one piece for them all, not one a sector (the
    // host writes a few long pieces faster than many short ones).
    struct FillRun {
        static constexpr size_t bytes = 18 * 512;  // a 1.44 MB track: a longer one takes two pieces
        std::unique_ptr<uint8_t[]> run;
        int fill = -1;       // the byte run holds
        bool taken = false;  // whether a piece of this store points into it
    };

private:
    // What a track is to a raw layout.
    struct Summary {
        bool formatted = false;
        bool fresh = false;      // formatted (or left unformatted) since the diskette went in
        bool duplicate = false;  // an ID of the layout's kind twice
        uint8_t sectors = 0;
        uint64_t standard = 0;   // bit R: an ID (the track's C and H, R, N = 2) is there
        bool exact(unsigned sectors_per_track) const;
        friend bool operator==(const Summary&, const Summary&) = default;
    };
    // What the tracks are to one geometry of the table, kept up to date
    // track by track so that a format call chooses in a few steps.
    struct Tally {
        uint32_t stored = 0;      // sectors the layout keeps
        uint32_t misfits = 0;     // fresh formatted tracks outside it or not in its layout
        uint32_t not_fresh = 0;   // its tracks not formatted since the diskette went in
    };
    static constexpr size_t max_tracks = 256 * 2;
    struct Tallies {
        std::array<Summary, max_tracks> summaries{};
        std::array<Tally, geometries.size()> of{};
        unsigned formatted = 0, fresh = 0;  // tracks
    };
    static Summary summarise(const media::DisketteTracks& tracks, unsigned cylinder, unsigned head);
    const Summary& summary(unsigned cylinder, unsigned head) const { return tallies_.summaries[cylinder * 2 + head]; }
    void set_summary(unsigned cylinder, unsigned head, const Summary& summary);
    // Every track anew; `fresh` for all, or each as it was.
    void summarise_all(const media::DisketteTracks& tracks, bool fresh);
    void clear();
    const Geometry* choose(const Geometry* told) const;

    const Geometry* layout_ = nullptr;
    Tallies tallies_;
    // The pieces of the file a store writes, and of what they overwrite;
    // kept from call to call so that their room is made once.
    std::vector<iovec> pieces_, previous_;
    FillRun fill_run_;
};

}  // namespace pc
