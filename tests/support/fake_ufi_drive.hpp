// A USB diskette drive behind the SCSI seam, for tests without a guest: it
// answers the UFI commands a drive answers, with the sense codes real
// drives give, over a medium held in memory, and records what it was sent.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/media/drives/usb_floppy.hpp"

namespace testing_support {

// Tests set the public fields to put the drive in a state, send commands through the ScsiLink
// interface, then look at the medium and at the record of commands. A failure carries sense key,
// ASC and ASCQ, and leaves the medium as it was.
class FakeUfiDrive : public pc::ScsiLink {
public:
    // A format the drive offers in its capacity list and accepts in FORMAT UNIT.
    struct Listed {
        uint32_t blocks, block_bytes;
    };
    // A drive of 3 1/2 inch that formats 1.44 MB and 1232 KB diskettes,
    // holding a formatted 1.44 MB one of zeros.
    std::vector<Listed> listed{{2880, 512}, {1232, 1024}};
    bool present = true, write_protected = false, formatted = true;
    bool attention = false;   // a diskette was changed: the next command answers 6/28/00
    bool format_fails = false;  // FORMAT UNIT ends 3/31/01
    bool verify = true;        // the drive takes VERIFY
    // The block number that makes a read or a verify covering it fail; writes to it succeed and do
    // not clear it.
    std::optional<uint32_t> bad_block;  // reads 3/11/00
    // The medium's size must stay blocks * block_bytes: a test that changes these has to resize it
    // as well, because transfers are checked against blocks alone.
    uint32_t blocks = 2880, block_bytes = 512;
    std::vector<uint8_t> medium = std::vector<uint8_t>(2880 * 512);

    struct Sent {
        std::vector<uint8_t> cdb, out;
    };
    std::vector<Sent> sent;
    // Counts failed commands too, since send() records before it answers.
    size_t count(uint8_t opcode) const {
        return size_t(std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.cdb[0] == opcode; }));
    }

    pc::ScsiAnswer send(std::span<const uint8_t> cdb, std::span<uint8_t> in, std::span<const uint8_t> out) override {
        sent.push_back({{cdb.begin(), cdb.end()}, {out.begin(), out.end()}});
        const uint8_t op = cdb[0];
        // Answered ahead of the attention check, so it does not use up a pending diskette change.
        if (op == 0x03) return {};  // REQUEST SENSE
        if (attention) {
            // Cleared before failing, so one command reports the change and the next runs
            // normally.
            attention = false;
            return fail(6, 0x28, 0);
        }
        // Reads n bytes of the command, high byte first: be(2, 4) over 00 00 0B 3F gives 2879.
        auto be = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i) v = v << 8 | cdb[at + i];
            return v;
        };
        switch (op) {
        case 0x00: return present ? pc::ScsiAnswer{} : fail(2, 0x3A, 0);
        case 0x23: {  // READ FORMAT CAPACITIES
            std::vector<uint8_t> list{0, 0, 0, 8};
            auto entry = [&](uint32_t n, uint8_t code, uint32_t length) {
                for (int s = 24; s >= 0; s -= 8) list.push_back(uint8_t(n >> s));
                list.push_back(code);
                for (int s = 16; s >= 0; s -= 8) list.push_back(uint8_t(length >> s));
            };
            // The first entry describes the current medium: code 2 formatted, 1 unformatted, 3 no
            // diskette.
            if (present) entry(blocks, formatted ? 2 : 1, block_bytes);
            else entry(2880, 3, 512);
            if (present)
                for (const Listed& l : listed) entry(l.blocks, 0, l.block_bytes);
            // The length leaves out the 4-byte header: the current entry and two listed formats, 8
            // bytes each, give 24.
            list[3] = uint8_t(list.size() - 4);
            std::copy_n(list.begin(), std::min(list.size(), in.size()), in.begin());
            return {};
        }
        case 0x5A: {  // MODE SENSE(10)
            if (!present) return fail(2, 0x3A, 0);
            std::fill(in.begin(), in.end(), 0);
            // Bit 7 of header byte 3 is write protection; the buffer must hold at least 4 bytes.
            in[3] = write_protected ? 0x80 : 0;
            return {};
        }
        case 0x04: {  // FORMAT UNIT
            if (!present) return fail(2, 0x3A, 0);
            if (write_protected) return fail(7, 0x27, 0);
            // The parameters are a 4-byte header and an 8-byte descriptor: block count in bytes 4
            // to 7, block length in 9 to 11.
            if (out.size() != 12 || cdb[1] != 0x17) return fail(5, 0x24, 0);
            uint32_t n = 0, length = 0;
            for (int i = 4; i < 8; ++i) n = n << 8 | out[i];
            for (int i = 9; i < 12; ++i) length = length << 8 | out[i];
            if (std::none_of(listed.begin(), listed.end(),
                             [&](const Listed& l) { return l.blocks == n && l.block_bytes == length; }))
                return fail(5, 0x26, 0);
            // Comes after the parameter checks and before any change, so a failing format leaves
            // the old contents.
            if (format_fails) return fail(3, 0x31, 1);
            // One command formats one track, so the medium is cleared just when the format
            // changes; otherwise the other tracks keep their data.
            if (blocks != n || block_bytes != length) medium.assign(size_t(n) * length, 0);
            blocks = n;
            block_bytes = length;
            formatted = true;
            const uint32_t cylinders = n == 1232 ? 77 : 80, per_track = n / (cylinders * 2);
            // With 2880 blocks a track has 2880 / 160 = 18, so cylinder 5, head 1 starts at (5 * 2
            // + 1) * 18 = 198.
            const uint32_t first = (cdb[2] * 2U + (out[1] & 1)) * per_track;
            std::fill_n(medium.begin() + ptrdiff_t(first) * length, size_t(per_track) * length, 0xE5);
            return {};
        }
        case 0x28:
        case 0x2A:
        case 0x2F: {
            // The checks run in a fixed order, which decides the sense code when several
            // conditions hold: a missing diskette hides a missing format, and a range error hides
            // write protection.
            if (op == 0x2F && !verify) return fail(5, 0x20, 0);
            if (!present) return fail(2, 0x3A, 0);
            if (!formatted) return fail(3, 0x30, 1);
            const uint32_t lba = be(2, 4), n = be(7, 2);
            if (lba + n > blocks) return fail(5, 0x21, 0);
            if (op == 0x2A && write_protected) return fail(7, 0x27, 0);
            if (op != 0x2A && bad_block && *bad_block >= lba && *bad_block < lba + n) return fail(3, 0x11, 0);
            const size_t at = size_t(lba) * block_bytes, bytes = size_t(n) * block_bytes;
            if (op == 0x28) std::copy_n(medium.begin() + ptrdiff_t(at), std::min(bytes, in.size()), in.begin());
            if (op == 0x2A) std::copy_n(out.begin(), std::min(bytes, out.size()), medium.begin() + ptrdiff_t(at));
            return {};
        }
        default: return fail(5, 0x20, 0);
        }
    }

private:
    static pc::ScsiAnswer fail(uint8_t key, uint8_t asc, uint8_t ascq) {
        return {pc::ScsiAnswer::End::failed, {key, asc, ascq}};
    }
};

}  // namespace testing_support
