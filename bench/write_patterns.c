/* The file writes of a whole 1.44 MB format, and nothing else: what the
 * host's file system alone costs for each image format, and for the other
 * ways of writing the same bytes that were tried. Each pattern makes a new
 * file (a temporary name renamed over the image after its first write, as
 * the program does), writes its 160 tracks a call each and then the 33
 * sectors of the boot sector, FATs and root directory in place, and closes
 * it. Prints the median of the rounds for each pattern, in milliseconds.
 *
 *   cc -O2 -o write_patterns bench/write_patterns.c
 *   ./write_patterns [rounds]     (in the directory to write in)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum { TRACKS = 160, TRACK = 18 * 512, RAW = TRACKS * TRACK, SYSTEM_SECTORS = 33 };
/* IMD: the header and comment, then a record of 5 + 18 + 18 x 513 bytes a
 * track, its sectors uncompressed. */
enum { IMD_HEADER = 94, IMD_TRACK = 5 + 18 + 18 * 513, IMD = IMD_HEADER + TRACKS * IMD_TRACK };
/* HFE: the header and track list, then 98 blocks of 512 bytes a cylinder,
 * both sides interleaved: a track's format writes its cylinder, a sector's
 * write the blocks its cells lie in. */
enum { HFE_HEADER = 1024, HFE_CYLINDER = 98 * 512, HFE = HFE_HEADER + 80 * HFE_CYLINDER };

static unsigned char data[HFE];   /* the bytes written: a fill of F6h */
static unsigned char zeros[HFE];  /* what a new image holds where nothing is formatted yet */

static int fd;

static void fail(const char* what) {
    perror(what);
    exit(1);
}
static void put(const void* bytes, size_t n, off_t at) {
    if (pwrite(fd, bytes, n, at) != (ssize_t)n) fail("pwrite");
}
static void make(void) {
    fd = open("pattern.new", O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) fail("open");
}
static void publish(void) {
    if (rename("pattern.new", "pattern.img") != 0) fail("rename");
}
static void reserve(off_t size, int mode) {
    if (fallocate(fd, mode, 0, size) != 0) fail("fallocate");
}

static void raw_tracks(void) {
    publish();
    for (int t = 1; t < TRACKS; ++t) put(data, TRACK, (off_t)t * TRACK);
    for (int s = 0; s < SYSTEM_SECTORS; ++s) put(data, 512, (off_t)s * 512);
}
/* Raw, as the program writes it: the space reserved, the whole image at the
 * first format (track 0 and zeros), then each track in place. */
static void raw(void) {
    make();
    reserve(RAW, 0);
    memcpy(zeros, data, TRACK);
    put(zeros, RAW, 0);
    memset(zeros, 0, TRACK);
    raw_tracks();
}
/* Raw, the space reserved but not written first: each track lands in
 * unwritten space. */
static void raw_reserved_only(void) {
    make();
    reserve(RAW, 0);
    put(data, TRACK, 0);
    raw_tracks();
}
/* Raw, a sparse file: holes until each track is written. */
static void raw_holes(void) {
    make();
    if (ftruncate(fd, RAW) != 0) fail("ftruncate");
    put(data, TRACK, 0);
    raw_tracks();
}
/* Raw, the whole image in one write: the lower bound of any pattern. */
static void raw_one_write(void) {
    make();
    put(data, RAW, 0);
    publish();
}

static void imd_tracks(void) {
    publish();
    for (int t = 1; t < TRACKS; ++t) put(data, IMD_TRACK, IMD_HEADER + (off_t)t * IMD_TRACK);
    for (int s = 0; s < SYSTEM_SECTORS; ++s) put(data, 513, IMD_HEADER + 23 + (off_t)s * 513);
}
/* IMD, as the program writes it: the header and track 0, the rest of the
 * space reserved beyond the end, a record appended a track. */
static void imd(void) {
    make();
    reserve(IMD_HEADER + IMD_TRACK, 0);
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, IMD_HEADER + IMD_TRACK, IMD - IMD_HEADER - IMD_TRACK) != 0) fail("fallocate");
    put(data, IMD_HEADER + IMD_TRACK, 0);
    imd_tracks();
}
static void imd_unreserved(void) {
    make();
    put(data, IMD_HEADER + IMD_TRACK, 0);
    imd_tracks();
}
/* IMD, the whole size written with zeros first and cut back: the appends
 * then land in blocks the file had. */
static void imd_zeros_cut(void) {
    make();
    put(zeros, IMD, 0);
    if (ftruncate(fd, IMD_HEADER + IMD_TRACK) != 0) fail("ftruncate");
    put(data, IMD_HEADER + IMD_TRACK, 0);
    imd_tracks();
}

static void hfe_tracks(void) {
    publish();
    for (int t = 0; t < TRACKS; ++t) put(data, HFE_CYLINDER, HFE_HEADER + (off_t)(t / 2) * HFE_CYLINDER);
    /* A sector's cells span five of the cylinder's blocks. */
    for (int s = 0; s < SYSTEM_SECTORS; ++s) put(data, 5 * 512, HFE_HEADER + (off_t)(s % 18) * 2 * 1024);
}
/* HFE, as the program writes it: the whole file at the first format (an
 * unformatted track is cells without a transition: zeros), then each
 * track's cylinder. */
static void hfe(void) {
    make();
    reserve(HFE, 0);
    put(zeros, HFE, 0);
    hfe_tracks();
}
static void hfe_reserved_only(void) {
    make();
    reserve(HFE, 0);
    put(data, HFE_HEADER + HFE_CYLINDER, 0);
    hfe_tracks();
}
static void hfe_unreserved(void) {
    make();
    put(zeros, HFE, 0);
    hfe_tracks();
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 41;
    if (rounds < 1) return 2;
    static const struct {
        const char* name;
        void (*write)(void);
    } patterns[] = {
        {"raw, as the program writes it", raw},
        {"raw, space reserved, not written first", raw_reserved_only},
        {"raw, a sparse file", raw_holes},
        {"raw, the whole image in one write", raw_one_write},
        {"IMD, as the program writes it", imd},
        {"IMD, no space reserved", imd_unreserved},
        {"IMD, zeros written first, then cut", imd_zeros_cut},
        {"HFE, as the program writes it", hfe},
        {"HFE, space reserved, not written first", hfe_reserved_only},
        {"HFE, no space reserved", hfe_unreserved},
    };
    enum { COUNT = sizeof patterns / sizeof patterns[0] };
    memset(data, 0xF6, sizeof data);
    double* times = calloc((size_t)rounds * COUNT, sizeof *times);
    if (!times) return 1;
    for (int r = 0; r < rounds; ++r)
        for (int p = 0; p < COUNT; ++p) {
            unlink("pattern.img");
            const double start = now_ms();
            patterns[p].write();
            if (close(fd) != 0) fail("close");
            times[p * rounds + r] = now_ms() - start;
        }
    unlink("pattern.img");
    for (int p = 0; p < COUNT; ++p) {
        qsort(times + p * rounds, (size_t)rounds, sizeof *times, by_value);
        printf("  %-44s %6.3f ms\n", patterns[p].name, times[p * rounds + rounds / 2]);
    }
    free(times);
    return 0;
}
