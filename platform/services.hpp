// The DOS and BIOS services as the program calls them: one typed call per
// interrupt function, each reaching the machine the program runs on. This is
// the one boundary where the machine's results become registers: AH and the
// carry flag for the BIOS, AX and the carry flag for DOS; the trace is
// written here too.
#pragma once
#include <cstdint>
#include <span>

#include "platform/bios/memory.hpp"

namespace pc {

struct BiosStatus {  // INT 13h: carry flag and AH (AL: sectors done, where a call gives it)
    bool carry = false;
    uint8_t ah = 0;
    uint8_t al = 0;
};

struct DosReturn {  // INT 21h: carry flag and AX (an error code when carry)
    bool carry = false;
    uint16_t ax = 0;
};

namespace bios {

// --- INT 10h, video ---
void set_video_mode(uint8_t mode);                                      // AH=00h
void set_cursor_position(uint8_t page, uint8_t row, uint8_t column);    // AH=02h
struct Cursor { uint8_t row, column; uint16_t shape; };
Cursor read_cursor_position(uint8_t page);                              // AH=03h
void select_display_page(uint8_t page);                                 // AH=05h
void scroll_window_up(uint8_t lines, uint8_t fill_attribute, uint8_t top, uint8_t left,
                      uint8_t bottom, uint8_t right);                   // AH=06h
void write_char_attribute(uint8_t character, uint8_t page, uint8_t attribute,
                          uint16_t count);                              // AH=09h
void write_pixel(uint8_t colour, uint8_t page, uint16_t x, uint16_t y); // AH=0Ch
void teletype_output(uint8_t character, uint8_t page, uint8_t colour);  // AH=0Eh
struct VideoState { uint8_t mode, columns, page; };
VideoState get_video_state();                                           // AH=0Fh
void set_palette_register(uint8_t index, uint8_t value);                // AX=1000h
void set_border_colour(uint8_t value);                                  // AX=1001h
void set_dac_register(uint16_t entry, uint8_t red, uint8_t green, uint8_t blue);  // AX=1010h
struct DacColour { uint8_t red, green, blue; };
DacColour read_dac_register(uint16_t entry);                            // AX=1015h

// --- INT 13h, diskette ---
struct DriveParameters {
    BiosStatus status;
    uint8_t bl, ch, cl, dh, dl;
    FarPtr es_di;
};
DriveParameters get_drive_parameters(uint8_t drive);                    // AH=08h
// CH, CL and DH as INT 13h has them: CL bits 0-5 the sector, bits 6-7 the
// cylinder's bits 8-9. The sector size is that of the parameter table
// (vector 1Eh, byte 3); ES:BX holds AL sectors.
BiosStatus reset_disk_system(uint8_t drive);                            // AH=00h
BiosStatus read_sectors(uint8_t count, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl,
                        std::span<uint8_t> es_bx);                      // AH=02h
BiosStatus write_sectors(uint8_t count, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl,
                         std::span<const uint8_t> es_bx);               // AH=03h
BiosStatus verify_sectors(uint8_t count, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl);  // AH=04h
// ES:BX: the address fields (C, H, R, N) of the sectors, as many as byte 4
// of the parameter table says (the AT BIOS takes the count from there, the
// gap from byte 7 and the fill byte from byte 8).
BiosStatus format_track(uint8_t count, uint8_t ch, uint8_t dh, uint8_t dl,
                        std::span<const uint8_t> es_bx);                // AH=05h
BiosStatus set_dasd_type(uint8_t type, uint8_t drive);                  // AH=17h
struct MediaType {
    BiosStatus status;
    FarPtr es_di;  // parameter table for the media
};
MediaType set_media_type(uint8_t ch, uint8_t cl, uint8_t dl);           // AH=18h

// --- INT 15h, system ---
void wait_microseconds(uint32_t microseconds);                          // AH=86h

// --- INT 16h, keyboard ---
struct Keystroke { uint8_t scan, ascii; };
Keystroke read_keystroke();                                             // AH=00h

}  // namespace bios

namespace dos {

void character_output(uint8_t character);                               // AH=02h
uint8_t direct_console_input();                                         // AH=07h
uint8_t select_disk(uint8_t drive);                                     // AH=0Eh
uint8_t get_current_drive();                                            // AH=19h
struct Version { uint8_t major, minor; };
Version get_version();                                                  // AH=30h
FarPtr get_interrupt_vector(uint8_t number);                            // AH=35h
struct FreeSpace {
    uint16_t ax;  // sectors per cluster; FFFFh: invalid drive (or a disk error failed)
    uint16_t bx;  // free clusters
    uint16_t cx;  // bytes per sector
    uint16_t dx;  // total clusters
};
FarPtr get_disk_transfer_address();                                     // AH=2Fh, ES:BX
FreeSpace get_free_space(uint8_t drive);                                // AH=36h, DL 0 = default, 1 = A:
DosReturn set_current_directory(const char* path);                      // AH=3Bh
// Files by handle: AX is the handle (3Ch, 3Dh) or the bytes moved (3Fh, 40h).
DosReturn create_file(const char* path, uint16_t attributes);           // AH=3Ch, CX
DosReturn open_file(const char* path, uint8_t mode);                    // AH=3Dh, AL
DosReturn close_file(uint16_t handle);                                  // AH=3Eh, BX
DosReturn read_file(uint16_t handle, uint16_t count, uint8_t* buffer);  // AH=3Fh, BX, CX, DS:DX
DosReturn write_file(uint16_t handle, uint16_t count, const uint8_t* buffer);  // AH=40h
DosReturn delete_file(const char* path);                                 // AH=41h, DS:DX
struct Attributes {
    DosReturn status;
    uint16_t cx;  // the attributes, when carry is clear
};
Attributes get_file_attributes(const char* path);                       // AX=4300h, DS:DX
DosReturn set_file_attributes(const char* path, uint16_t attributes);   // AX=4301h, CX, DS:DX
// Writes the path (at most 64 bytes with its zero) to `buffer`.
DosReturn get_current_directory(uint8_t drive, char* buffer);           // AH=47h
// The entry found goes to the disk transfer area (AH=2Fh): its attribute
// at 15h, its name zero-terminated at 1Eh. AX = 0 when one was found.
DosReturn find_first(const char* pattern, uint16_t attributes);         // AH=4Eh, CX, DS:DX
DosReturn find_next();                                                  // AH=4Fh
[[noreturn]] void terminate(uint8_t exit_code);                         // AH=4Ch
uint16_t get_psp();                                                     // AH=51h

}  // namespace dos

// Real-mode memory, as the program reads and writes it through a far pointer.
namespace mem {
uint8_t read8(FarPtr at);
void write8(FarPtr at, uint8_t value);
uint16_t read16(FarPtr at);
}  // namespace mem

}  // namespace pc
