// FORMSYS: the system transfer (the DOS system files and COMMAND.COM onto
// the new diskette, and their names, or for FreeDOS's KERNEL.SYS a boot
// program of its own, into its boot sector) and the location of the command
// processor from COMSPEC.
#include <cstring>

#include "main/program.hpp"
#include "platform/services.hpp"

namespace vellidor {

using namespace pc;

namespace {

const char DRIVE_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
static_assert(sizeof DRIVE_LETTERS == 26 + 1);
const char IO_SYS[] = "IO.SYS";
const char MSDOS_SYS[] = "MSDOS.SYS";
const char IBMBIO_COM[] = "IBMBIO.COM";
const char IBMDOS_COM[] = "IBMDOS.COM";
const char KERNEL_SYS[] = "KERNEL.SYS";
const char COMMAND_COM[] = "COMMAND.COM";
const char ALL_FILES[] = "*.*";
// The boot sector's field of the system file names, at 1E6h: two names in
// directory-entry form.
const char MSDOS_FIELD[] = "IO      SYSMSDOS   SYS";
const char PCDOS_FIELD[] = "IBMBIO  COMIBMDOS  COM";
static_assert(sizeof MSDOS_FIELD == 22 + 1 && sizeof PCDOS_FIELD == 22 + 1);
constexpr uint16_t NAMES_FIELD = 0x1E6;
// Bytes 3Eh to 1FDh of a boot sector: everything after the parameter
// block but the signature.
constexpr uint16_t BOOT_PROGRAM = 0x3E, BOOT_PROGRAM_END = 0x1FE;
const char TRANSFER_QUESTION[] = "Do You Want To Transfer System Files  ( Y or N )";
static_assert(sizeof TRANSFER_QUESTION == 48 + 1);
const char TRANSFER_NOTICE[] = "Now Transferring System Files To Diskette";
const char* const DEFAULT_ROOTS[3] = {"A:\\", "B:\\", "C:\\"};
const char COMSPEC[] = "COMSPEC=";

// Read-only, hidden, system and archive: the system files are found
// whatever their attributes.
constexpr uint16_t FILE_ATTRIBUTES = 0x27;
constexpr uint16_t DIRECTORY_ATTRIBUTE = 0x10;
constexpr uint16_t COPY_BLOCK = sizeof S.COPY_BUFFER;
// The DTA of find-first and find-next: the attribute and the name found.
constexpr uint16_t DTA_ATTRIBUTE = 0x15, DTA_NAME = 0x1E;
// The largest environment DOS gives a program; the walk stops there even
// without the closing empty string.
constexpr uint32_t ENVIRONMENT_LIMIT = 32768;

uint8_t* bytes(char* text) { return reinterpret_cast<uint8_t*>(text); }
const uint8_t* bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// Copies `source` into the `size`-byte buffer at `destination`; a source
// that does not fit is cut, and the buffer always ends with a zero.
void put_text(char* destination, size_t size, const char* source) {
    S.STRING_TO = bytes(destination + size - 1);
    STR_COPY(bytes(source), bytes(destination));
    destination[size - 1] = 0;
}

void append_text(char* destination, size_t size, const char* source) {
    const size_t used = std::strlen(destination);
    put_text(destination + used, size - used, source);
}

uint8_t dta_byte(uint16_t offset) {
    return mem::read8({S.DTA_SEGMENT, static_cast<uint16_t>(S.DTA_OFFSET + offset)});
}

// True when the name at DTA+1Eh is `name`.
bool dta_name_is(const char* name) {
    for (uint16_t i = 0;; ++i) {
        const uint8_t c = dta_byte(static_cast<uint16_t>(DTA_NAME + i));
        if (c != static_cast<uint8_t>(name[i])) return false;
        if (c == 0) return true;
    }
}

// Find-first COMMAND.COM in the current directory, and find-next until an
// entry of that name is returned.
bool command_processor_here() {
    for (DosReturn r = dos::find_first(COMMAND_COM, FILE_ATTRIBUTES); !r.carry; r = dos::find_next())
        if (dta_name_is(COMMAND_COM)) return true;
    return false;
}

// A system file counts as there when find-first gives carry clear and AX 0;
// carry clear with AX not 0 earns one find-next, judged the same.
bool system_file_present(const char* name) {
    S.STRING_TO = bytes(&S.SEARCH_PATH[sizeof S.SEARCH_PATH - 2]);
    STR_NULL(bytes(S.SEARCH_PATH));
    for (int i = 0; i < 3 && S.SEARCH_ROOT[i] != 0; ++i) S.SEARCH_PATH[i] = S.SEARCH_ROOT[i];
    append_text(S.SEARCH_PATH, sizeof S.SEARCH_PATH, name);
    DosReturn r = dos::find_first(S.SEARCH_PATH, FILE_ATTRIBUTES);
    if (!r.carry && r.ax != 0) r = dos::find_next();
    return !r.carry && r.ax == 0;
}

// The boot sector of the target diskette with `size` bytes of `bytes` at
// `offset`.
void WRITE_BOOT_PART(uint16_t offset, const void* bytes, uint16_t size) {
    if (bios::read_sectors(1, 0, 1, 0, S.CUR_DISK, S.COPY_BUFFER).carry) return;
    std::memcpy(S.COPY_BUFFER + offset, bytes, size);
    bios::write_sectors(1, 0, 1, 0, S.CUR_DISK, S.COPY_BUFFER);
}

// Steps 5 to 8 of the transfer; returning ends it (step 9 follows).
void TRANSFER() {
    // Step 5: the current drive, C:, then the drive of COMSPEC.
    for (int search = 0;; ++search) {
        std::memset(S.SEARCH_ROOT, 0, sizeof S.SEARCH_ROOT);
        if (search < 2) {
            S.SEARCH_DRIVE = search == 0 ? dos::get_current_drive() : 2;
            if (S.SEARCH_DRIVE > 25) return;
            S.SEARCH_ROOT[0] = DRIVE_LETTERS[S.SEARCH_DRIVE];
            S.SEARCH_ROOT[1] = ':';
            S.SEARCH_ROOT[2] = '\\';
        } else {
            GET_COM_VAR();
            // A root that names no drive cannot be entered: the step ends,
            // as for any root that cannot be entered.
            uint8_t letter = static_cast<uint8_t>(S.SEARCH_ROOT[0]);
            if (letter >= 'a' && letter <= 'z') letter = static_cast<uint8_t>(letter - 32);
            if (letter < 'A' || letter > 'Z' || S.SEARCH_ROOT[1] != ':') return;
            S.SEARCH_DRIVE = static_cast<uint8_t>(letter - 'A');
        }
        dos::select_disk(S.SEARCH_DRIVE);
        if (dos::set_current_directory(S.SEARCH_ROOT).carry) return;
        const FarPtr dta = dos::get_disk_transfer_address();
        S.DTA_SEGMENT = dta.segment;
        S.DTA_OFFSET = dta.offset;
        FIND_SYS_DIR();
        if (S.FOUND_FLAG == 1) break;
        if (search == 2) return;
    }

    // Step 6: the two system files (or KERNEL.SYS) from the root of that
    // drive.
    if (dos::set_current_directory(S.SEARCH_ROOT).carry) return;
    // A system file that cannot be copied whole ends the step as a missing
    // one does: the boot sector names the system files only once both are
    // on the diskette.
    if (system_file_present(IO_SYS)) {
        if (!COPY_FILE(IO_SYS)) return;
        if (!system_file_present(MSDOS_SYS)) return;
        if (!COPY_FILE(MSDOS_SYS)) return;
        MSDOS_BOOT();
    } else {
        if (dos::set_current_directory(S.SEARCH_ROOT).carry) return;
        if (system_file_present(IBMBIO_COM)) {
            if (!COPY_FILE(IBMBIO_COM)) return;
            if (!system_file_present(IBMDOS_COM)) return;
            if (!COPY_FILE(IBMDOS_COM)) return;
            PCDOS_BOOT();
        } else {
            // Neither pair: the FreeDOS kernel, one file, with a boot
            // program of its own.
            if (!system_file_present(KERNEL_SYS)) return;
            if (!COPY_FILE(KERNEL_SYS)) return;
            FREEDOS_BOOT();
        }
    }

    // Steps 7 and 8: COMMAND.COM from where it was found.
    dos::set_current_directory(S.SYS_DIR);
    if (dos::find_first(COMMAND_COM, FILE_ATTRIBUTES).carry) return;
    COPY_FILE(COMMAND_COM);
}

}  // namespace

void SYSTEM_DISK() {
    S.ATTR_SAVE = S.ATTRIBUTE;
    S.ATTRIBUTE = S.OPTION_ATTR;
    WRITE_AT(26, 17, TRANSFER_QUESTION);
    const uint8_t key = READ_ONE_KEY();
    WRITE_BLANKS(26, 17, 52);
    if (key == 'Y' || key == 'y') {
        WRITE_AT(26, 21, TRANSFER_NOTICE);
        TRANSFER();
    }
    // Step 9, whichever way the step ends.
    dos::select_disk(S.OLD_DRIVE_NUM);
    WRITE_BLANKS(26, 21, 52);
    S.ATTRIBUTE = S.ATTR_SAVE;
}

void FIND_SYS_DIR() {
    S.FOUND_FLAG = 0;
    put_text(S.SYS_DIR, sizeof S.SYS_DIR, S.SEARCH_ROOT);
    if (command_processor_here()) {
        S.FOUND_FLAG = 1;
        return;
    }
    // The plain directories of the root (attribute exactly 10h), in the
    // order DOS lists them. A root with more than the table's 150 keeps its
    // first 150.
    S.DIR_COUNT = 0;
    for (DosReturn r = dos::find_first(ALL_FILES, DIRECTORY_ATTRIBUTE); !r.carry; r = dos::find_next()) {
        if (dta_byte(DTA_ATTRIBUTE) != 0x10 || S.DIR_COUNT >= sizeof S.DIR_TABLE / sizeof S.DIR_TABLE[0]) continue;
        char* slot = S.DIR_TABLE[S.DIR_COUNT++];
        bool ended = false;
        for (uint16_t i = 0; i < sizeof S.DIR_TABLE[0]; ++i) {
            const uint8_t c = ended ? 0 : dta_byte(static_cast<uint16_t>(DTA_NAME + i));
            ended = ended || c == 0;
            slot[i] = static_cast<char>(c);
        }
    }
    for (uint8_t i = 0; i < S.DIR_COUNT; ++i) {
        // The root and the slot's name, which has no zero when it takes
        // all 12 bytes.
        char name[sizeof S.DIR_TABLE[0] + 1] = {};
        std::memcpy(name, S.DIR_TABLE[i], sizeof S.DIR_TABLE[0]);
        put_text(S.SYS_DIR, sizeof S.SYS_DIR, S.SEARCH_ROOT);
        append_text(S.SYS_DIR, sizeof S.SYS_DIR, name);
        dos::set_current_directory(S.SYS_DIR);
        if (command_processor_here()) {
            S.FOUND_FLAG = 1;
            return;
        }
    }
}

bool COPY_FILE(const char* name) {
    put_text(S.SOURCE_NAME, sizeof S.SOURCE_NAME, name);
    // Step 1: the source's attributes, for the copy. The source itself is
    // only read, so it is left exactly as it is: clearing its attributes
    // and putting them back would change it for good if the copy never got
    // to put them back (Abort at DOS's prompt ends the program at once).
    const dos::Attributes source_attributes = dos::get_file_attributes(S.SOURCE_NAME);
    S.SAVED_ATTR = source_attributes.status.carry ? 0 : source_attributes.cx;
    // Step 2: for reading and writing, or for reading when it may not be
    // written (read-only, or a host file of another user).
    DosReturn source = dos::open_file(S.SOURCE_NAME, 0x92);
    if (source.carry) source = dos::open_file(S.SOURCE_NAME, 0x90);
    if (source.carry) return false;
    S.SOURCE_HANDLE = source.ax;
    // Step 3.
    S.STRING_TO = bytes(&S.TARGET_PATH[sizeof S.TARGET_PATH - 2]);
    STR_NULL(bytes(S.TARGET_PATH));
    S.TARGET_PATH[0] = DRIVE_LETTERS[S.CUR_DISK & 1];
    S.TARGET_PATH[1] = ':';
    S.TARGET_PATH[2] = '\\';
    append_text(S.TARGET_PATH, sizeof S.TARGET_PATH, S.SOURCE_NAME);
    // Steps 4 and 5: an existing target goes first, whatever its attributes.
    bool created = false;
    bool copied = false;
    bool replace = true;
    const dos::Attributes target_attributes = dos::get_file_attributes(S.TARGET_PATH);
    if (!target_attributes.status.carry) {
        if (target_attributes.cx != 0) dos::set_file_attributes(S.TARGET_PATH, 0);
        replace = !dos::delete_file(S.TARGET_PATH).carry;
    }
    if (replace) {
        const DosReturn target = dos::create_file(S.TARGET_PATH, 0);
        if (!target.carry) {
            created = true;
            S.TARGET_HANDLE = target.ax;
            // Step 6: blocks until a short read. A read or write that fails,
            // or a write that stores less than it was given (a full disk),
            // ends the copy unfinished.
            for (;;) {
                const DosReturn got = dos::read_file(S.SOURCE_HANDLE, COPY_BLOCK, S.COPY_BUFFER);
                if (got.carry) break;
                const DosReturn put = dos::write_file(S.TARGET_HANDLE, got.ax, S.COPY_BUFFER);
                if (put.carry || put.ax != got.ax) break;
                if (got.ax != COPY_BLOCK) {
                    copied = true;
                    break;
                }
            }
        }
    }
    // Step 7: the copy gets the source's attributes.
    dos::close_file(S.SOURCE_HANDLE);
    if (created) dos::close_file(S.TARGET_HANDLE);
    dos::set_file_attributes(S.TARGET_PATH, S.SAVED_ATTR);
    return copied;
}

void MSDOS_BOOT() { WRITE_BOOT_PART(NAMES_FIELD, MSDOS_FIELD, 22); }

void PCDOS_BOOT() { WRITE_BOOT_PART(NAMES_FIELD, PCDOS_FIELD, 22); }

void FREEDOS_BOOT() {
    WRITE_BOOT_PART(BOOT_PROGRAM, FREEDOS_BOOT_IMAGE + BOOT_PROGRAM, BOOT_PROGRAM_END - BOOT_PROGRAM);
}

uint16_t GET_ENV_SEGMENT() {
    const uint16_t psp = dos::get_psp();
    S.ENV_SEGMENT = mem::read16({psp, 0x2C});
    return S.ENV_SEGMENT;
}

void GET_COM_VAR() {
    GET_ENV_SEGMENT();
    auto env = [](uint32_t at) { return mem::read8({S.ENV_SEGMENT, static_cast<uint16_t>(at)}); };
    constexpr size_t TOKEN_KEPT = sizeof S.TOKEN_BUFFER - 1;
    bool found = false;
    uint32_t at = 0;
    // Each string, until the empty one that closes the block; each string
    // token by token, a space ending a token.
    while (!found && at < ENVIRONMENT_LIMIT && env(at) != 0) {
        for (;;) {
            size_t length = 0;
            uint8_t c;
            while ((c = env(at)) != 0 && c != ' ' && at < ENVIRONMENT_LIMIT) {
                if (length < TOKEN_KEPT) S.TOKEN_BUFFER[length++] = static_cast<char>(c);
                ++at;
            }
            S.TOKEN_BUFFER[length] = 0;
            ++at;  // past the space, or the string's zero
            if (length >= 8 && std::memcmp(S.TOKEN_BUFFER, COMSPEC, 8) == 0) {
                found = true;
                break;
            }
            if (c == 0 || at >= ENVIRONMENT_LIMIT) break;
        }
    }
    if (found) {
        // The value up to its second backslash, cut to the 63 characters
        // the command directory holds.
        int backslashes = 0;
        size_t i = 0;
        for (; i < sizeof S.COM_DIR - 1; ++i) {
            const char c = S.TOKEN_BUFFER[8 + i];
            if (c == '\\' && ++backslashes == 2) break;
            S.COM_DIR[i] = c;
            if (c == 0) break;
        }
        S.COM_DIR[i] = 0;
    } else {
        SET_COM_DEFAULT_DIR();
    }
    // Step 6: the first three bytes, a zero among them ending the copy.
    for (int i = 0; i < 3; ++i) {
        S.SEARCH_ROOT[i] = S.COM_DIR[i];
        if (S.COM_DIR[i] == 0) break;
    }
}

void SET_COM_DEFAULT_DIR() {
    const char* root = DEFAULT_ROOTS[S.OLD_DRIVE_NUM == 0 ? 0 : S.OLD_DRIVE_NUM == 1 ? 1 : 2];
    put_text(S.COM_DIR, sizeof S.COM_DIR, root);
}

}  // namespace vellidor
