/* A USB diskette drive in user space, for the guest tests: a gadget of the
 * kernel's gadgetfs on the dummy_hcd controller pair, so that the guest's
 * own usb-storage, sd and sg drivers carry every command to it. It shows a
 * mass-storage interface of subclass 04 (UFI) over the bulk-only transport
 * and answers the UFI commands as a 3 1/2 inch drive does, over a medium
 * whose bytes live in a file or block device (a virtio disk of the guest).
 *
 *   ufi_drive [--log FILE] [--control FILE] [SETTING...] MEDIUM &
 *
 * A medium of 1474560 bytes or more is a high-density diskette, one of
 * 737280 bytes a double-density one. SETTINGs are the control words below
 * with "--" before them (--protect, --bad 35); the control file, when given,
 * is polled and each line of it applied, then it is removed:
 *
 *   protect | unprotect     the write-protect tab
 *   eject                   the drive is empty (2/3A/00)
 *   insert [MEDIUM]         a diskette put in (the same one or another);
 *                           the next command gets a unit attention 6/28/00
 *   change                  the same as insert without a name
 *   no-720 | 720            the drive lists (and formats) no 720 KB format
 *   bad LBA | bad none      a block that does not read (3/11/00)
 *   fail-format TRACK|none  FORMAT UNIT of that track fails (3/31/01)
 *   eject-at-track TRACK    the diskette is gone when that track is formatted
 *   unformatted             the diskette holds no format (3/30/01)
 *   empty                   (start-up only) start with the drive empty
 *
 * The log gets one line for every command: its opcode, what it asked, and
 * the sense it ended with. */
#define _GNU_SOURCE
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define HD_BYTES 1474560
#define DD_BYTES 737280
#define MAX_TRANSFER (16u << 20) /* the most one command moves; more is drained */
#define CHUNK (64u << 10)        /* one gadgetfs request, a multiple of any packet size */
#define FILL 0xF6                /* what a formatted sector holds */
#define MAX_BAD 64

struct format {
    uint32_t blocks, block_size;
    unsigned cylinders, sectors, rate_kbps, rpm;
    uint8_t medium_type; /* the MODE SENSE header's code */
    int high_density;
};

/* What a 3 1/2 inch drive formats: 1.44 MB, the Japanese 1232 KB, 720 KB. */
static const struct format formats[] = {
    {2880, 512, 80, 18, 500, 300, 0x94, 1},
    {1232, 1024, 77, 8, 500, 360, 0x93, 1},
    {1440, 512, 80, 9, 250, 300, 0x1E, 0},
};
#define FORMATS (sizeof formats / sizeof formats[0])
#define F720 (&formats[2])

struct sense {
    uint8_t key, asc, ascq;
    uint32_t info;
    int info_valid;
};

static struct {
    pthread_mutex_t lock;
    int medium_fd, present, high_density, protect, no720, attention, prevent;
    const struct format* current; /* NULL: not formatted */
    uint32_t bad[MAX_BAD];
    unsigned bad_count;
    int fail_track, eject_track;
    struct sense sense;
    FILE* log;
    const char* control;
} drive = {.lock = PTHREAD_MUTEX_INITIALIZER, .medium_fd = -1, .fail_track = -1, .eject_track = -1};

static void fail(const char* what) {
    fprintf(stderr, "ufi_drive: %s: %s\n", what, strerror(errno));
    exit(1);
}

static void note(const char* fmt, ...) {
    if (!drive.log) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(drive.log, fmt, ap);
    va_end(ap);
    fflush(drive.log);
}

/* Puts a diskette in the drive: the medium's size tells its density, and
 * a used diskette holds the format of its density. */
static int insert(const char* path) {
    int fd = open(path, O_RDWR | O_SYNC); /* a written block has reached the medium */
    if (fd < 0) return -1;
    off_t size = lseek(fd, 0, SEEK_END);
    if (size != HD_BYTES && size != DD_BYTES) {
        fprintf(stderr, "ufi_drive: %s: %lld bytes, neither %d nor %d\n", path, (long long)size, HD_BYTES, DD_BYTES);
        close(fd);
        errno = EINVAL;
        return -1;
    }
    if (drive.medium_fd >= 0) close(drive.medium_fd);
    drive.medium_fd = fd;
    drive.present = 1;
    drive.high_density = size == HD_BYTES;
    drive.current = drive.high_density ? &formats[0] : F720;
    drive.attention = 1;
    return 0;
}

static const char* medium_path;

/* One control word and its argument; 0 if it is not one. */
static int apply(const char* word, const char* arg, int* used_arg) {
    *used_arg = 0;
    if (!strcmp(word, "protect")) drive.protect = 1;
    else if (!strcmp(word, "unprotect")) drive.protect = 0;
    else if (!strcmp(word, "eject")) drive.present = 0;
    else if (!strcmp(word, "empty")) drive.present = 0;
    else if (!strcmp(word, "change")) {
        if (insert(medium_path) < 0) fail(medium_path);
    } else if (!strcmp(word, "insert")) {
        if (arg && *arg) {
            medium_path = strdup(arg);
            *used_arg = 1;
        }
        if (insert(medium_path) < 0) fail(medium_path);
    } else if (!strcmp(word, "no-720")) drive.no720 = 1;
    else if (!strcmp(word, "720")) drive.no720 = 0;
    else if (!strcmp(word, "unformatted")) drive.current = NULL;
    else if (!strcmp(word, "bad") && arg) {
        *used_arg = 1;
        if (!strcmp(arg, "none")) drive.bad_count = 0;
        else if (drive.bad_count < MAX_BAD) drive.bad[drive.bad_count++] = (uint32_t)strtoul(arg, NULL, 0);
    } else if ((!strcmp(word, "fail-format") || !strcmp(word, "eject-at-track")) && arg) {
        *used_arg = 1;
        int track = strcmp(arg, "none") ? atoi(arg) : -1;
        *(word[0] == 'f' ? &drive.fail_track : &drive.eject_track) = track;
    } else return 0;
    note("control %s%s%s\n", word, *used_arg ? " " : "", *used_arg ? arg : "");
    return 1;
}

/* Polls the control file: each of its lines is applied, then it is removed,
 * so that whoever wrote it can wait for it to be gone. */
static void* control_loop(void* unused) {
    (void)unused;
    for (;;) {
        FILE* f = fopen(drive.control, "r");
        if (f) {
            char line[512];
            pthread_mutex_lock(&drive.lock);
            while (fgets(line, sizeof line, f)) {
                char *word = strtok(line, " \t\r\n"), *arg = strtok(NULL, " \t\r\n");
                int used;
                if (word && !apply(word, arg, &used)) fprintf(stderr, "ufi_drive: unknown control word %s\n", word);
            }
            pthread_mutex_unlock(&drive.lock);
            fclose(f);
            unlink(drive.control);
        }
        usleep(20000);
    }
    return NULL;
}

/* ---- the commands ---- */

struct command {
    const uint8_t* cdb;
    uint8_t* data;       /* data in (to the host) or out (from it) */
    uint32_t length;     /* the host's transfer length, at most MAX_TRANSFER */
    int data_out;        /* the host sends data */
    uint32_t sent;       /* data in: bytes of it that mean something */
};

static int check(uint8_t key, uint8_t asc, uint8_t ascq) {
    drive.sense = (struct sense){key, asc, ascq, 0, 0};
    return 1;
}

static uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
static uint16_t be16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
static void put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (24 - 8 * i)); }
static void put24(uint8_t* p, uint32_t v) { for (int i = 0; i < 3; ++i) p[i] = (uint8_t)(v >> (16 - 8 * i)); }
static void put16(uint8_t* p, unsigned v) { p[0] = (uint8_t)(v >> 8), p[1] = (uint8_t)v; }

static void give(struct command* c, const void* data, uint32_t n, uint32_t allocation) {
    if (n > allocation) n = allocation;
    if (n > c->length) n = c->length;
    memcpy(c->data, data, n);
    c->sent = n;
}

static int listed(const struct format* f) { return !(f == F720 && drive.no720); }

/* The medium must be there, readable and not changed since last asked. */
static int ready(void) {
    if (drive.attention) {
        drive.attention = 0;
        return check(6, 0x28, 0x00);
    }
    if (!drive.present) return check(2, 0x3A, 0x00);
    if (!drive.current) return check(3, 0x30, 0x01);
    return 0;
}

static int inquiry(struct command* c) {
    if (c->cdb[1] & 1) return check(5, 0x24, 0x00); /* no vital product data pages */
    uint8_t d[36] = {0x00, 0x80, 0x00, 0x01, 31};
    memcpy(d + 8, "VELLIDORUFI MODEL DRIVE 1.00", 28);
    give(c, d, sizeof d, c->cdb[4]);
    return 0;
}

static int request_sense(struct command* c) {
    uint8_t d[18] = {0x70, 0, drive.sense.key};
    if (drive.sense.info_valid) d[0] |= 0x80, put32(d + 3, drive.sense.info);
    d[7] = 10;
    d[12] = drive.sense.asc;
    d[13] = drive.sense.ascq;
    give(c, d, sizeof d, c->cdb[4]);
    drive.sense = (struct sense){0};
    return 0;
}

static int read_capacity(struct command* c) {
    if (ready()) return 1;
    uint8_t d[8];
    put32(d, drive.current->blocks - 1);
    put32(d + 4, drive.current->block_size);
    give(c, d, sizeof d, sizeof d);
    return 0;
}

/* The current or largest capacity, then every format the drive can lay
 * down; an empty drive gives only its largest capacity (code 3). */
static int read_format_capacities(struct command* c) {
    uint8_t d[4 + 8 * (1 + FORMATS)] = {0};
    unsigned n = 1;
    const struct format* head = drive.current;
    uint8_t code = 2;
    if (!drive.present) head = &formats[0], code = 3;
    else if (!head) head = drive.high_density ? &formats[0] : F720, code = 1;
    put32(d + 4, head->blocks);
    d[8] = code;
    put24(d + 9, head->block_size);
    for (unsigned i = 0; drive.present && i < FORMATS; ++i) {
        if (!listed(&formats[i])) continue;
        put32(d + 4 + 8 * n, formats[i].blocks);
        put24(d + 4 + 8 * n + 5, formats[i].block_size);
        ++n;
    }
    d[3] = (uint8_t)(8 * n);
    give(c, d, 4 + 8 * n, be16(c->cdb + 7));
    return 0;
}

/* The mode pages of a UFI drive: read-write error recovery (01h), flexible
 * disk (05h, the geometry of the diskette in the drive), removable block
 * access capabilities (1Bh), timer and protect (1Ch). */
static unsigned mode_page(uint8_t code, int changeable, uint8_t* p) {
    const struct format* f = drive.present && drive.current ? drive.current : &formats[0];
    switch (code) {
    case 0x01:
        memset(p, 0, 12);
        p[0] = 0x01, p[1] = 10;
        if (!changeable) p[3] = 3, p[8] = 3; /* read and write retries */
        return 12;
    case 0x05:
        memset(p, 0, 32);
        p[0] = 0x05, p[1] = 30;
        if (!changeable) {
            put16(p + 2, f->rate_kbps);
            p[4] = 2;
            p[5] = (uint8_t)f->sectors;
            put16(p + 6, f->block_size);
            put16(p + 8, f->cylinders);
            p[18] = 5;    /* motor on delay, tenths of a second */
            p[19] = 30;   /* motor off delay */
            put16(p + 28, f->rpm);
        }
        return 32;
    case 0x1B:
        memset(p, 0, 12);
        p[0] = 0x1B, p[1] = 10;
        if (!changeable) p[2] = 0x80, p[3] = 0x01; /* system floppy, one unit */
        return 12;
    case 0x1C:
        memset(p, 0, 8);
        p[0] = 0x1C, p[1] = 6;
        if (!changeable) p[3] = 0x05;
        return 8;
    }
    return 0;
}

static int mode_sense(struct command* c, int ten) {
    uint8_t d[8 + 12 + 32 + 12 + 8];
    unsigned header = ten ? 8 : 4, n = header;
    uint8_t control = c->cdb[2] >> 6, page = c->cdb[2] & 0x3F;
    if (control == 3) return check(5, 0x39, 0x00); /* saved values: none */
    memset(d, 0, header);
    if (page == 0x3F) {
        static const uint8_t all[] = {0x01, 0x05, 0x1B, 0x1C};
        for (unsigned i = 0; i < sizeof all; ++i) n += mode_page(all[i], control == 1, d + n);
    } else {
        unsigned size = mode_page(page, control == 1, d + n);
        if (!size) return check(5, 0x24, 0x00);
        n += size;
    }
    uint8_t type = drive.present && drive.current ? drive.current->medium_type : 0;
    uint8_t protect = drive.present && drive.protect ? 0x80 : 0;
    if (ten) put16(d, n - 2), d[2] = type, d[3] = protect;
    else d[0] = (uint8_t)(n - 1), d[1] = type, d[2] = protect;
    give(c, d, n, ten ? be16(c->cdb + 7) : c->cdb[4]);
    return 0;
}

/* READ(10), WRITE(10), VERIFY(10): blocks of the current format. */
static int blocks(struct command* c) {
    uint8_t op = c->cdb[0];
    uint32_t lba = be32(c->cdb + 2), count = be16(c->cdb + 7);
    if (ready()) return 1;
    const struct format* f = drive.current;
    if (lba >= f->blocks || count > f->blocks - lba) return check(5, 0x21, 0x00);
    if (op == 0x2A && drive.protect) return check(7, 0x27, 0x00);
    uint32_t good = count; /* blocks before the first that does not read */
    for (unsigned i = 0; op != 0x2A && i < drive.bad_count; ++i)
        if (drive.bad[i] >= lba && drive.bad[i] < lba + count && drive.bad[i] - lba < good) good = drive.bad[i] - lba;
    uint64_t bytes = (uint64_t)good * f->block_size;
    if (op != 0x2F && bytes > c->length) return check(5, 0x24, 0x00); /* the transfer cannot hold it */
    off_t at = (off_t)lba * f->block_size;
    if (op == 0x28 && bytes && pread(drive.medium_fd, c->data, bytes, at) != (ssize_t)bytes) return check(3, 0x11, 0x00);
    if (op == 0x2A && bytes && pwrite(drive.medium_fd, c->data, bytes, at) != (ssize_t)bytes) return check(3, 0x0C, 0x00);
    if (op == 0x28) c->sent = (uint32_t)bytes;
    if (good < count) {
        check(3, 0x11, 0x00);
        drive.sense.info = lba + good, drive.sense.info_valid = 1;
        return 1;
    }
    return 0;
}

/* FORMAT UNIT: one track and side (or the whole diskette), in a format of
 * the drive's list, given by the whole diskette's block count. */
static int format_unit(struct command* c) {
    const uint8_t* cdb = c->cdb;
    unsigned track = cdb[2];
    if ((cdb[1] & 0x17) != 0x17 || be16(cdb + 7) != 12 || c->length < 12) return check(5, 0x24, 0x00);
    const uint8_t* p = c->data;
    uint32_t count = be32(p + 4), size = (uint32_t)p[9] << 16 | p[10] << 8 | p[11];
    int single = p[1] & 0x10, side = p[1] & 0x01;
    note("  format track %u side %d%s blocks %u of %u\n", track, side, single ? "" : " (all)", count, size);
    if (drive.attention || !drive.present) return ready();
    if ((int)track == drive.eject_track) {
        drive.present = 0;
        return check(2, 0x3A, 0x00);
    }
    if (drive.protect) return check(7, 0x27, 0x00);
    const struct format* f = NULL;
    for (unsigned i = 0; i < FORMATS; ++i)
        if (formats[i].blocks == count && formats[i].block_size == size && listed(&formats[i])) f = &formats[i];
    if (!f || f->high_density != drive.high_density) return check(5, 0x26, 0x00);
    if (track >= f->cylinders) return check(5, 0x24, 0x00);
    if ((int)track == drive.fail_track) return check(3, 0x31, 0x01);
    static uint8_t fill[18 * 512];
    memset(fill, FILL, sizeof fill);
    uint32_t track_bytes = f->sectors * f->block_size;
    unsigned first = single ? track * 2 + side : 0, last = single ? first : f->cylinders * 2 - 1;
    for (unsigned t = first; t <= last; ++t)
        if (pwrite(drive.medium_fd, fill, track_bytes, (off_t)t * track_bytes) != (ssize_t)track_bytes)
            return check(3, 0x31, 0x01);
    drive.current = f;
    return 0;
}

static int start_stop(struct command* c) {
    int load_eject = c->cdb[4] & 2, start = c->cdb[4] & 1;
    if (load_eject && !start) {
        if (drive.prevent) return check(5, 0x53, 0x02);
        drive.present = 0;
    }
    return 0;
}

static int execute(struct command* c) {
    if (c->cdb[0] != 0x03) drive.sense = (struct sense){0}; /* the sense is the last command's */
    switch (c->cdb[0]) {
    case 0x00: return ready();                       /* TEST UNIT READY */
    case 0x01: return ready();                       /* REZERO UNIT */
    case 0x03: return request_sense(c);
    case 0x04: return format_unit(c);
    case 0x12: return inquiry(c);
    case 0x1A: return mode_sense(c, 0);
    case 0x1B: return start_stop(c);
    case 0x1D: return 0;                             /* SEND DIAGNOSTIC */
    case 0x1E: drive.prevent = c->cdb[4] & 1; return 0; /* PREVENT ALLOW MEDIUM REMOVAL */
    case 0x23: return read_format_capacities(c);
    case 0x25: return read_capacity(c);
    case 0x28: case 0x2A: case 0x2F: return blocks(c);
    case 0x2B: return ready();                       /* SEEK(10) */
    case 0x5A: return mode_sense(c, 1);
    }
    return check(5, 0x20, 0x00);
}

/* ---- the bulk-only transport ---- */

static int ep0 = -1, bulk_in = -1, bulk_out = -1;
static unsigned packet = 512;

static int transfer(int fd, uint8_t* buf, uint32_t n, int out) {
    for (uint32_t done = 0; done < n;) {
        uint32_t part = n - done < CHUNK ? n - done : CHUNK;
        ssize_t r = out ? read(fd, buf + done, part) : write(fd, buf + done, part);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += (uint32_t)r;
        if (out && (uint32_t)r < part) return done; /* a short packet ends the data */
    }
    return n;
}

static void* bulk_loop(void* unused) {
    (void)unused;
    uint8_t* buffer = malloc(MAX_TRANSFER);
    static uint8_t drain[CHUNK];
    if (!buffer) fail("buffer");
    for (;;) {
        uint8_t cbw[31];
        ssize_t r = read(bulk_out, cbw, sizeof cbw);
        if (r < 0) {
            if (errno != EINTR) usleep(50000); /* disconnected or reset: wait for the host */
            continue;
        }
        if (r != 31 || memcmp(cbw, "USBC", 4)) {
            fprintf(stderr, "ufi_drive: not a command block (%zd bytes)\n", r);
            continue;
        }
        uint32_t length = le32toh(*(uint32_t*)(cbw + 8)), moved = length < MAX_TRANSFER ? length : MAX_TRANSFER;
        struct command c = {cbw + 15, buffer, moved, length && (cbw[12] & 0x80) == 0, 0};
        uint32_t residue = length;
        if (c.data_out) { /* take all the host sends, keep what fits */
            int got = transfer(bulk_out, buffer, moved, 1);
            for (uint32_t left = got == (int)moved ? length - moved : 0; left;) {
                int part = transfer(bulk_out, drain, left < CHUNK ? left : CHUNK, 1);
                if (part <= 0) break;
                left -= part;
            }
            c.length = got < 0 ? 0 : got;
        }
        pthread_mutex_lock(&drive.lock);
        struct sense given = drive.sense; /* what a REQUEST SENSE gives */
        int failed = execute(&c);
        if (c.cdb[0] != 0x03) given = drive.sense;
        note("%02X %02X%02X%02X%02X%02X%02X%02X%02X%02X length %u -> %X/%02X/%02X\n", c.cdb[0], c.cdb[1], c.cdb[2],
             c.cdb[3], c.cdb[4], c.cdb[5], c.cdb[6], c.cdb[7], c.cdb[8], c.cdb[9], length, given.key, given.asc,
             given.ascq);
        pthread_mutex_unlock(&drive.lock);
        if (c.data_out) residue = length - c.length;
        else if (length) {
            /* Data in: what there is, ended by a short packet; a whole
             * number of packets short of the length is padded out. */
            uint32_t n = c.sent;
            if (n < moved && n % packet == 0) memset(buffer + n, 0, moved - n), n = moved;
            transfer(bulk_in, buffer, n, 0);
            for (uint32_t left = n == moved ? length - moved : 0; left;) {
                uint32_t part = left < CHUNK ? left : CHUNK;
                memset(drain, 0, part);
                if (transfer(bulk_in, drain, part, 0) < 0) break;
                left -= part;
            }
            residue = length - c.sent;
        }
        uint8_t csw[13] = {'U', 'S', 'B', 'S'};
        memcpy(csw + 4, cbw + 4, 4);
        uint32_t le = htole32(residue);
        memcpy(csw + 8, &le, 4);
        csw[12] = failed ? 1 : 0;
        if (write(bulk_in, csw, sizeof csw) != sizeof csw) fprintf(stderr, "ufi_drive: status: %s\n", strerror(errno));
    }
    return NULL;
}

/* ---- descriptors and ep0 ---- */

static void interface_descriptors(uint8_t* p, unsigned max_packet) {
    static const uint8_t config[9] = {9, USB_DT_CONFIG, 32, 0, 1, 1, 0, 0xC0, 1};
    static const uint8_t interface[9] = {9, USB_DT_INTERFACE, 0, 0, 2, 0x08, 0x04, 0x50, 0};
    memcpy(p, config, 9);
    memcpy(p + 9, interface, 9);
    uint8_t in[7] = {7, USB_DT_ENDPOINT, 0x81, USB_ENDPOINT_XFER_BULK, 0, 0, 0};
    uint8_t out[7] = {7, USB_DT_ENDPOINT, 0x02, USB_ENDPOINT_XFER_BULK, 0, 0, 0};
    in[4] = out[4] = (uint8_t)max_packet, in[5] = out[5] = (uint8_t)(max_packet >> 8);
    memcpy(p + 18, in, 7);
    memcpy(p + 25, out, 7);
}

static int open_endpoint(const char* name, uint8_t address) {
    char path[64];
    snprintf(path, sizeof path, "/dev/gadget/%s", name);
    int fd = open(path, O_RDWR);
    if (fd < 0) fail(path);
    uint8_t config[4 + 7 + 7] = {1, 0, 0, 0};
    uint8_t fs[7] = {7, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK, 64, 0, 0};
    uint8_t hs[7] = {7, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK, 0, 2, 0};
    memcpy(config + 4, fs, 7);
    memcpy(config + 11, hs, 7);
    if (write(fd, config, sizeof config) != sizeof config) fail(path);
    return fd;
}

static void setup(const struct usb_ctrlrequest* s) {
    uint8_t none = 0;
    uint16_t value = le16toh(s->wValue);
    if (s->bRequestType == USB_DIR_OUT && s->bRequest == USB_REQ_SET_CONFIGURATION) {
        if (value == 1 && bulk_in < 0) {
            bulk_in = open_endpoint("ep1in-bulk", 0x81);
            bulk_out = open_endpoint("ep2out-bulk", 0x02);
            pthread_t t;
            pthread_create(&t, NULL, bulk_loop, NULL);
        }
        if (read(ep0, &none, 0) < 0) perror("ufi_drive: SET_CONFIGURATION");
    } else if (s->bRequestType == (USB_DIR_OUT | USB_RECIP_INTERFACE) && s->bRequest == USB_REQ_SET_INTERFACE) {
        if (read(ep0, &none, 0) < 0) perror("ufi_drive: SET_INTERFACE");
    } else if (s->bRequestType == (USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE) && s->bRequest == 0xFE) {
        if (write(ep0, &none, 1) != 1) perror("ufi_drive: GET MAX LUN"); /* one unit: LUN 0 */
    } else if (s->bRequestType == (USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE) && s->bRequest == 0xFF) {
        note("bulk-only reset\n");
        if (read(ep0, &none, 0) < 0) perror("ufi_drive: reset");
    } else if (s->bRequestType & USB_DIR_IN) { /* anything else stalls */
        if (read(ep0, &none, 0) >= 0) fprintf(stderr, "ufi_drive: cannot stall\n");
    } else if (write(ep0, &none, 0) >= 0) fprintf(stderr, "ufi_drive: cannot stall\n");
}

int main(int argc, char** argv) {
    if (argc < 2 || argv[argc - 1][0] == '-') {
        fprintf(stderr, "usage: ufi_drive [--log FILE] [--control FILE] [--SETTING [ARG]]... MEDIUM\n");
        return 2;
    }
    medium_path = argv[argc - 1];
    if (insert(medium_path) < 0) fail(medium_path);
    for (int i = 1; i < argc - 1; ++i) {
        const char* word = argv[i] + 2;
        const char* arg = i + 2 < argc && argv[i + 1][0] != '-' ? argv[i + 1] : NULL;
        int used = 0;
        if (strncmp(argv[i], "--", 2)) used = -1;
        else if (!strcmp(word, "log") && arg) {
            if (!(drive.log = fopen(arg, "a"))) fail(arg);
            used = 1;
        } else if (!strcmp(word, "control") && arg) drive.control = arg, used = 1;
        else if (!apply(word, arg, &used)) used = -1;
        if (used < 0) {
            fprintf(stderr, "ufi_drive: unknown setting %s\n", argv[i]);
            return 2;
        }
        i += used;
    }
    drive.attention = 0; /* the diskette was in at power-on */

    ep0 = open("/dev/gadget/dummy_udc", O_RDWR);
    if (ep0 < 0) fail("/dev/gadget/dummy_udc");
    static const uint8_t device[18] = {18, USB_DT_DEVICE, 0x00, 0x02, 0, 0, 0, 64,
                                       0x09, 0x12, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 1};
    uint8_t all[4 + 32 + 32 + 18] = {0};
    interface_descriptors(all + 4, 64);
    interface_descriptors(all + 36, 512);
    memcpy(all + 68, device, 18);
    if (write(ep0, all, sizeof all) != sizeof all) fail("descriptors");
    if (drive.control) {
        pthread_t t;
        pthread_create(&t, NULL, control_loop, NULL);
    }
    for (;;) {
        struct usb_gadgetfs_event events[5];
        ssize_t n = read(ep0, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            fail("ep0");
        }
        for (size_t k = 0; k < n / sizeof events[0]; ++k) {
            if (events[k].type == GADGETFS_CONNECT) packet = events[k].u.speed == USB_SPEED_HIGH ? 512 : 64;
            else if (events[k].type == GADGETFS_SETUP) setup(&events[k].u.setup);
        }
    }
}
