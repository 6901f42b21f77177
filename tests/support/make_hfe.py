#!/usr/bin/env python3
"""Makes an HFE v1 file from a raw diskette image, written from the published
layout (the HxC "HFE file format" document, rev 1.1) and the IBM MFM track a
uPD765 formats, independently of the program's own encoder: a stand-in for
the HFE files other tools write, with the variations they show.

make_hfe.py RAW OUT --cylinders 80 --sectors 18 --rate 500 --gap3 108 [options]
"""
import argparse
import struct


def crc16(data, crc=0xFFFF):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


class Cells:
    """MFM cells in time order; a data 1 is 01, a 0 is 10 after a 0 and 00 after a 1."""

    def __init__(self):
        self.cells = []
        self.last = 0

    def byte(self, b, count=1):
        for _ in range(count):
            for i in range(7, -1, -1):
                d = (b >> i) & 1
                self.cells += [0, 1] if d else [0 if self.last else 1, 0]
                self.last = d

    def raw(self, word, count=1):
        for _ in range(count):
            self.cells += [(word >> i) & 1 for i in range(15, -1, -1)]
            self.last = word & 1


def track_cells(args, cyl, head, data, marks):
    t = Cells()
    t.byte(0x4E, args.gap4a)
    t.byte(0x00, 12)
    t.raw(0x5224, 3)
    t.byte(0xFC)
    t.byte(0x4E, 50)
    order = list(range(1, args.sectors + 1))
    if args.interleave > 1:
        order, slot = [0] * args.sectors, 0
        for r in range(1, args.sectors + 1):
            while order[slot]:
                slot = (slot + 1) % args.sectors
            order[slot] = r
            slot = (slot + args.interleave) % args.sectors
    for r in order:
        kind = marks.get((cyl, head, r), "good")
        idf = bytes([0xA1] * 3 + [0xFE, cyl, head, r, 2])
        t.byte(0x00, 12)
        t.raw(0x4489, 3)
        for b in idf[3:]:
            t.byte(b)
        crc = crc16(idf)
        t.byte(crc >> 8)
        t.byte(crc & 0xFF)
        t.byte(0x4E, 22)
        sector = data[(r - 1) * 512:r * 512]
        if kind == "nodata":
            t.byte(0x4E, 12 + 4 + 512 + 2)
        else:
            mark = 0xF8 if kind == "deleted" else 0xFB
            t.byte(0x00, 12)
            t.raw(0x4489, 3)
            t.byte(mark)
            for b in sector:
                t.byte(b)
            crc = crc16(bytes([0xA1] * 3 + [mark]) + sector)
            if kind == "crc":
                crc ^= 0x0101
            t.byte(crc >> 8)
            t.byte(crc & 0xFF)
        t.byte(0x4E, args.gap3)
    return t.cells


def to_bytes(cells, side_bytes, samples_per_cell):
    samples = []
    for c in cells:
        samples += [c] + [0] * (samples_per_cell - 1)
    fill = Cells()
    fill.last = 0
    while len(samples) < side_bytes * 8:
        fill.cells = []
        fill.byte(0x4E)
        for c in fill.cells:
            samples += [c] + [0] * (samples_per_cell - 1)
    samples = samples[:side_bytes * 8]
    out = bytearray(side_bytes)
    for i in range(side_bytes):  # first sample in the least significant bit
        out[i] = sum(samples[i * 8 + j] << j for j in range(8))
    return bytes(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("raw")
    p.add_argument("out")
    p.add_argument("--cylinders", type=int, required=True)
    p.add_argument("--sides", type=int, default=2)
    p.add_argument("--sectors", type=int, required=True)
    p.add_argument("--rate", type=int, required=True, help="the header's bit rate, kbit/s")
    p.add_argument("--rpm", type=int, default=300, help="the revolution the tracks fill")
    p.add_argument("--rpm-field", type=int, help="what the header says (default: --rpm)")
    p.add_argument("--gap3", type=int, required=True)
    p.add_argument("--gap4a", type=int, default=80)
    p.add_argument("--interleave", type=int, default=1)
    p.add_argument("--oversample", action="store_true", help="tracks at half the header's rate")
    p.add_argument("--list-block", type=int, default=1)
    p.add_argument("--reverse", action="store_true", help="cylinders stored last first")
    p.add_argument("--mark", action="append", default=[], help="C.H.R:crc|deleted|nodata")
    args = p.parse_args()

    marks = {}
    for m in args.mark:
        where, kind = m.split(":")
        marks[tuple(int(x) for x in where.split("."))] = kind
    raw = open(args.raw, "rb").read()
    per_cell = 2 if args.oversample else 1
    side_bytes = args.rate * 15000 // args.rpm
    track_bytes = args.sectors * 512
    blocks = (side_bytes + 255) // 256

    first = args.list_block + 1
    order = list(range(args.cylinders))
    if args.reverse:
        order.reverse()
    place = {c: first + i * blocks for i, c in enumerate(order)}
    size = (first + args.cylinders * blocks) * 512
    out = bytearray(b"\xff" * size)
    header = bytearray(b"\xff" * 26)
    header[0:8] = b"HXCPICFE"
    header[8:12] = bytes([0, args.cylinders, args.sides, 0])
    header[12:16] = struct.pack("<HH", args.rate, args.rpm if args.rpm_field is None else args.rpm_field)
    header[16:20] = bytes([1 if args.rate >= 500 else 0, 1]) + struct.pack("<H", args.list_block)
    out[0:26] = header
    for c in range(args.cylinders):
        out[args.list_block * 512 + 4 * c:args.list_block * 512 + 4 * c + 4] = struct.pack("<HH", place[c], 2 * side_bytes)
        cyl = bytearray(blocks * 512)
        for h in range(args.sides):
            at = ((c * args.sides) + h) * track_bytes
            side = to_bytes(track_cells(args, c, h, raw[at:at + track_bytes], marks), side_bytes, per_cell)
            for k in range(0, side_bytes, 256):
                chunk = side[k:k + 256]
                cyl[2 * k + 256 * h:2 * k + 256 * h + len(chunk)] = chunk
        out[place[c] * 512:(place[c] + blocks) * 512] = cyl
    open(args.out, "wb").write(out)


if __name__ == "__main__":
    main()
