#include "platform/services.hpp"

#include <chrono>
#include <cstring>
#include <string>

#include "platform/base/machine_stop.hpp"
#include "platform/machine.hpp"

namespace pc {

namespace {
Machine& m() { return Machine::current(); }
// The trace, when it wants this call: its lines are made only then. Each
// call asks once its work is done; a call not traced lets the diskette
// accesses DOS made for it stand alone.
[[gnu::noinline]] Trace* tracing(Trace& t, uint8_t interrupt, uint8_t function) {
    if (t.wants(interrupt, function)) return &t;
    t.end_call();
    return nullptr;
}
inline Trace* tracing(uint8_t interrupt, uint8_t function) {
    Trace* t = m().trace();
    return t ? tracing(*t, interrupt, function) : nullptr;
}
// The listener's record of a call done, when the machine keeps a trace.
inline void heard(const CallRecord& record) {
    if (Trace* t = m().trace()) [[unlikely]]
        t->heard(record);
}
Registers bios_registers(const BiosStatus& r) { return {word(r.ah, r.al), 0, 0, 0, r.carry}; }
Registers chs_in(uint8_t function, uint8_t count, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl) {
    return {word(function, count), 0, word(ch, cl), word(dh, dl), false};
}
std::string quoted(const char* text) { return std::string("\"") + text + "\""; }
std::string dos_out(const DosReturn& r) {
    return join({reg16("AX", r.ax), std::string("CF=") + (r.carry ? "1" : "0")});
}
DosReturn dos_result(DosError e, uint16_t ax_on_success = 0) {
    return e == DosError::none ? DosReturn{false, ax_on_success} : DosReturn{true, uint16_t(e)};
}
// After a video call: every 64th lets the front end follow the display
// during long drawing (it updates at most once a frame; headless, never).
[[gnu::noinline]] void poll_host() { m().host().poll(m().port()); }
void video_done() {
    static unsigned calls = 0;
    if (++calls % 64 == 0) [[unlikely]]
        poll_host();
}

// --- INT 13h helpers ---
BiosStatus bios_status(DiskStatus s, uint8_t al = 0) { return {s != DiskStatus::ok, uint8_t(s), al}; }
std::string bios_out(const BiosStatus& r) { return status_registers(r.carry, r.ah, r.al); }
Chs chs(uint8_t ch, uint8_t cl, uint8_t dh) { return {uint16_t(ch | ((cl & 0xC0) << 2)), dh, uint8_t(cl & 0x3F)}; }
// The diskette parameter table in force (vector 1Eh), byte by byte.
uint8_t parameter(int byte) { return m().memory().diskette_parameter(uint32_t(byte)); }
}  // namespace

namespace bios {

void set_video_mode(uint8_t mode) {
    m().vga().set_mode(mode);
    if (auto* t = tracing(0x10, 0x00)) t->call(0x10, 0x00, reg8("AL", mode), "-");
    video_done();
}

void set_cursor_position(uint8_t page, uint8_t row, uint8_t column) {
    m().vga().set_cursor(page, {row, column});
    if (auto* t = tracing(0x10, 0x02)) t->call(0x10, 0x02, join({reg8("BH", page), reg8("DH", row), reg8("DL", column)}), "-");
}

Cursor read_cursor_position(uint8_t page) {
    CursorPosition c = m().vga().cursor(page);
    Cursor out{c.row, c.column, m().vga().cursor_shape()};
    if (auto* t = tracing(0x10, 0x03)) t->call(0x10, 0x03, reg8("BH", page), join({reg16("CX", out.shape), reg8("DH", out.row), reg8("DL", out.column)}));
    return out;
}

void select_display_page(uint8_t page) {
    m().vga().select_page(page);
    if (auto* t = tracing(0x10, 0x05)) t->call(0x10, 0x05, reg8("AL", page), "-");
}

void scroll_window_up(uint8_t lines, uint8_t fill_attribute, uint8_t top, uint8_t left,
                      uint8_t bottom, uint8_t right) {
    m().vga().scroll_up(lines, fill_attribute, {top, left}, {bottom, right});
    if (auto* t = tracing(0x10, 0x06))
        t->call(0x10, 0x06, join({reg8("AL", lines), reg8("BH", fill_attribute), reg8("CH", top), reg8("CL", left), reg8("DH", bottom), reg8("DL", right)}), "-");
    video_done();
}

void write_char_attribute(uint8_t character, uint8_t page, uint8_t attribute, uint16_t count) {
    m().vga().write_char_attribute(page, character, attribute, count);
    if (auto* t = tracing(0x10, 0x09))
        t->call(0x10, 0x09, join({reg8("AL", character), reg8("BH", page), reg8("BL", attribute), reg16("CX", count)}), "-");
    video_done();
}

// The program draws its bars and boxes a pixel at a time: the call stays
// short, its trace line made apart.
[[gnu::noinline]] static void trace_pixel(Trace& t, uint8_t colour, uint8_t page, uint16_t x, uint16_t y) {
    t.call(0x10, 0x0C, join({reg8("AL", colour), reg8("BH", page), reg16("CX", x), reg16("DX", y)}), "-");
}

// A program draws its screens pixel by pixel: the call untraced is kept
// to a few instructions.
[[gnu::noinline]] static void write_pixel_traced(Trace& trace, uint8_t colour, uint8_t page, uint16_t x, uint16_t y) {
    m().vga().write_pixel(colour, x, y);
    if (auto* t = tracing(trace, 0x10, 0x0C)) trace_pixel(*t, colour, page, x, y);
    video_done();
}

void write_pixel(uint8_t colour, uint8_t page, uint16_t x, uint16_t y) {
    Machine& machine = m();
    if (Trace* trace = machine.trace()) [[unlikely]]
        return write_pixel_traced(*trace, colour, page, x, y);
    machine.vga().write_pixel(colour, x, y);
    video_done();
}

void teletype_output(uint8_t character, uint8_t page, uint8_t colour) {
    m().vga().teletype(character, colour);
    if (auto* t = tracing(0x10, 0x0E)) t->call(0x10, 0x0E, join({reg8("AL", character), reg8("BH", page), reg8("BL", colour)}), "-");
    video_done();
}

VideoState get_video_state() {
    const Vga& v = m().vga();
    VideoState s{v.mode(), uint8_t(v.columns()), v.active_page()};
    if (auto* t = tracing(0x10, 0x0F)) t->call(0x10, 0x0F, "-", join({reg8("AL", s.mode), reg8("AH", s.columns), reg8("BH", s.page)}));
    return s;
}

void set_palette_register(uint8_t index, uint8_t value) {
    m().vga().set_palette_register(index, value);
    if (auto* t = tracing(0x10, 0x10)) t->call(0x10, 0x10, join({"AL=00", reg8("BL", index), reg8("BH", value)}), "-");
    video_done();
}

void set_border_colour(uint8_t value) {
    m().vga().set_overscan(value);
    if (auto* t = tracing(0x10, 0x10)) t->call(0x10, 0x10, join({"AL=01", reg8("BH", value)}), "-");
    video_done();
}

void set_dac_register(uint16_t entry, uint8_t red, uint8_t green, uint8_t blue) {
    m().vga().set_dac(entry, {red, green, blue});
    if (auto* t = tracing(0x10, 0x10))
        t->call(0x10, 0x10, join({"AL=10", reg16("BX", entry), reg8("DH", red), reg8("CH", green), reg8("CL", blue)}), "-");
    video_done();
}

DacColour read_dac_register(uint16_t entry) {
    Rgb6 c = m().vga().dac(entry);
    if (auto* t = tracing(0x10, 0x10))
        t->call(0x10, 0x10, join({"AL=15", reg16("BX", entry)}), join({reg8("DH", c.red), reg8("CH", c.green), reg8("CL", c.blue)}));
    return {c.red, c.green, c.blue};
}

DriveParameters get_drive_parameters(uint8_t drive) {
    pc::DriveParameters p = m().floppies().parameters(drive);
    DriveParameters out{};
    out.status = {p.status != DiskStatus::ok, uint8_t(p.status)};
    if (p.status == DiskStatus::ok) {
        out.bl = p.drive_type;
        out.ch = p.max_cylinder;
        out.cl = p.max_sector;
        out.dh = p.max_head;
        out.dl = p.drive_count;
        out.es_di = p.parameter_table;
    }
    if (auto* t = tracing(0x13, 0x08))
        t->call(0x13, 0x08, reg8("DL", drive),
                join({reg8("AH", out.status.ah), reg8("BL", out.bl), reg8("CH", out.ch), reg8("CL", out.cl), reg8("DH", out.dh), reg8("DL", out.dl), std::string("CF=") + (out.status.carry ? "1" : "0")}));
    heard({0x13, 0x08, {0x0800, 0, 0, drive, false},
           {word(out.status.ah, 0), out.bl, word(out.ch, out.cl), word(out.dh, out.dl), out.status.carry}});
    return out;
}

BiosStatus reset_disk_system(uint8_t drive) {
    BiosStatus r = bios_status(m().floppies().reset(drive));
    if (auto* t = tracing(0x13, 0x00)) t->call(0x13, 0x00, reg8("DL", drive), bios_out(r));
    heard({0x13, 0x00, {0, 0, 0, drive, false}, bios_registers(r)});
    return r;
}

BiosStatus read_sectors(uint8_t count, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl, std::span<uint8_t> es_bx) {
    Transfer x = m().floppies().read(dl, chs(ch, cl, dh), count, parameter(3), es_bx);
    BiosStatus r = bios_status(x.status, x.sectors);
    if (auto* t = tracing(0x13, 0x02)) t->call(0x13, 0x02, chs_registers(count, ch, cl, dh, dl), bios_out(r));
    heard({0x13, 0x02, chs_in(0x02, count, ch, cl, dh, dl), bios_registers(r)});
    return r;
}

BiosStatus write_sectors(uint8_t count, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl,
                         std::span<const uint8_t> es_bx) {
    Transfer x = m().floppies().write(dl, chs(ch, cl, dh), count, parameter(3), es_bx);
    BiosStatus r = bios_status(x.status, x.sectors);
    if (auto* t = tracing(0x13, 0x03)) t->call(0x13, 0x03, chs_registers(count, ch, cl, dh, dl), bios_out(r));
    heard({0x13, 0x03, chs_in(0x03, count, ch, cl, dh, dl), bios_registers(r)});
    return r;
}

BiosStatus verify_sectors(uint8_t count, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl) {
    Transfer x = m().floppies().verify(dl, chs(ch, cl, dh), count, parameter(3));
    BiosStatus r = bios_status(x.status, x.sectors);
    if (auto* t = tracing(0x13, 0x04)) t->call(0x13, 0x04, chs_registers(count, ch, cl, dh, dl), bios_out(r));
    heard({0x13, 0x04, chs_in(0x04, count, ch, cl, dh, dl), bios_registers(r)});
    return r;
}

BiosStatus format_track(uint8_t count, uint8_t ch, uint8_t dh, uint8_t dl, std::span<const uint8_t> es_bx) {
    const uint8_t sectors = parameter(4);
    DiskStatus s = DiskStatus::dma_boundary;
    if (es_bx.size() >= size_t(sectors) * 4) {
        // Room for the most a table gives, where only the table's own IDs
        // are made.
        union Ids {
            Ids() {}
            SectorId at[255];
        } ids;
        for (size_t i = 0; i < sectors; ++i)
            ids.at[i] = {es_bx[4 * i], es_bx[4 * i + 1], es_bx[4 * i + 2], es_bx[4 * i + 3]};
        s = m().floppies().format_track(dl, ch, dh, std::span<const SectorId>(ids.at, sectors), parameter(7),
                                        parameter(8));
    }
    BiosStatus r = bios_status(s);
    if (auto* t = tracing(0x13, 0x05))
        t->call(0x13, 0x05, join({reg8("AL", count), reg8("CH", ch), reg8("DH", dh), reg8("DL", dl)}), bios_out(r));
    heard({0x13, 0x05, chs_in(0x05, count, ch, 0, dh, dl), bios_registers(r)});
    return r;
}

BiosStatus set_dasd_type(uint8_t type, uint8_t drive) {
    DiskStatus s = m().floppies().set_dasd_type(drive, type);
    BiosStatus r = bios_status(s);
    if (auto* t = tracing(0x13, 0x17)) t->call(0x13, 0x17, join({reg8("AL", type), reg8("DL", drive)}), bios_out(r));
    heard({0x13, 0x17, {word(0x17, type), 0, 0, drive, false}, bios_registers(r)});
    return r;
}

MediaType set_media_type(uint8_t ch, uint8_t cl, uint8_t dl) {
    DiskStatus s = m().floppies().set_media_type(dl, uint16_t(ch | ((cl & 0xC0) << 2)), uint8_t(cl & 0x3F));
    MediaType out{bios_status(s), s == DiskStatus::ok ? layout::diskette_parameter_table : FarPtr{}};
    if (auto* t = tracing(0x13, 0x18))
        t->call(0x13, 0x18, join({reg8("CH", ch), reg8("CL", cl), reg8("DL", dl)}),
                bios_out(out.status) + " " + reg16("ES", out.es_di.segment) + " " + reg16("DI", out.es_di.offset));
    heard({0x13, 0x18, {0x1800, 0, word(ch, cl), dl, false}, bios_registers(out.status)});
    return out;
}

void wait_microseconds(uint32_t microseconds) {
    if (auto* t = tracing(0x15, 0x86)) t->call(0x15, 0x86, join({reg16("CX", uint16_t(microseconds >> 16)), reg16("DX", uint16_t(microseconds))}), "CF=0");
    heard({0x15, 0x86, {0x8600, 0, uint16_t(microseconds >> 16), uint16_t(microseconds), false}, {}});
    m().host().elapse(m().port(), std::chrono::microseconds(microseconds));
}

Keystroke read_keystroke() {
    KeyStroke k = m().keyboard().read();
    if (auto* t = tracing(0x16, 0x00)) t->call(0x16, 0x00, "AH=00", join({reg8("AH", k.scan), reg8("AL", k.ascii)}));
    heard({0x16, 0x00, {}, {word(k.scan, k.ascii), 0, 0, 0, false}});
    return {k.scan, k.ascii};
}

}  // namespace bios

namespace dos {

void character_output(uint8_t character) {
    m().dos().character_output(character);
    if (auto* t = tracing(0x21, 0x02)) t->call(0x21, 0x02, reg8("DL", character), "-");
}

uint8_t direct_console_input() {
    uint8_t al = m().dos().direct_console_input();
    if (auto* t = tracing(0x21, 0x07)) t->call(0x21, 0x07, "-", reg8("AL", al));
    heard({0x21, 0x07, {0x0700, 0, 0, 0, false}, {al, 0, 0, 0, false}});
    return al;
}

uint8_t select_disk(uint8_t drive) {
    uint8_t al = m().dos().select_disk(drive);
    if (auto* t = tracing(0x21, 0x0E)) t->call(0x21, 0x0E, reg8("DL", drive), reg8("AL", al));
    return al;
}

uint8_t get_current_drive() {
    uint8_t al = m().dos().current_drive();
    if (auto* t = tracing(0x21, 0x19)) t->call(0x21, 0x19, "-", reg8("AL", al));
    return al;
}

Version get_version() {
    Version v{m().dos().major_version(), m().dos().minor_version()};
    if (auto* t = tracing(0x21, 0x30)) t->call(0x21, 0x30, "-", join({reg8("AL", v.major), reg8("AH", v.minor)}));
    return v;
}

FarPtr get_interrupt_vector(uint8_t number) {
    FarPtr p = m().memory().vector(number);
    if (auto* t = tracing(0x21, 0x35)) t->call(0x21, 0x35, reg8("AL", number), join({reg16("ES", p.segment), reg16("BX", p.offset)}));
    return p;
}

FarPtr get_disk_transfer_address() {
    FarPtr p = m().dos().dta();
    if (auto* t = tracing(0x21, 0x2F)) t->call(0x21, 0x2F, "-", join({reg16("ES", p.segment), reg16("BX", p.offset)}));
    return p;
}

FreeSpace get_free_space(uint8_t drive) {
    Dos::FreeSpace f = m().dos().free_space(drive);
    FreeSpace out{f.sectors_per_cluster, f.free_clusters, f.bytes_per_sector, f.total_clusters};
    if (auto* t = tracing(0x21, 0x36))
        t->call(0x21, 0x36, reg8("DL", drive), join({reg16("AX", out.ax), reg16("BX", out.bx), reg16("CX", out.cx), reg16("DX", out.dx)}));
    heard({0x21, 0x36, {0x3600, 0, 0, drive, false}, {out.ax, out.bx, out.cx, out.dx, false}});
    return out;
}

DosReturn set_current_directory(const char* path) {
    DosReturn r = dos_result(m().dos().set_current_directory(path));
    if (auto* t = tracing(0x21, 0x3B)) t->call(0x21, 0x3B, "DS:DX=" + quoted(path), dos_out(r));
    return r;
}

namespace {
DosReturn ax_result(const Result<uint16_t>& r) {
    return r ? DosReturn{false, r.value()} : DosReturn{true, uint16_t(r.error())};
}
}  // namespace

DosReturn create_file(const char* path, uint16_t attributes) {
    DosReturn r = ax_result(m().dos().create_file(path, attributes));
    if (auto* t = tracing(0x21, 0x3C)) t->call(0x21, 0x3C, join({reg16("CX", attributes), "DS:DX=" + quoted(path)}), dos_out(r));
    heard({0x21, 0x3C, {0x3C00, 0, attributes, 0, false}, {r.ax, 0, 0, 0, r.carry}, path});
    return r;
}

DosReturn open_file(const char* path, uint8_t mode) {
    DosReturn r = ax_result(m().dos().open_file(path, mode));
    if (auto* t = tracing(0x21, 0x3D)) t->call(0x21, 0x3D, join({reg8("AL", mode), "DS:DX=" + quoted(path)}), dos_out(r));
    return r;
}

DosReturn close_file(uint16_t handle) {
    DosReturn r = dos_result(m().dos().close_file(handle));
    if (auto* t = tracing(0x21, 0x3E)) t->call(0x21, 0x3E, reg16("BX", handle), dos_out(r));
    return r;
}

DosReturn read_file(uint16_t handle, uint16_t count, uint8_t* buffer) {
    DosReturn r = ax_result(m().dos().read_file(handle, buffer, count));
    if (auto* t = tracing(0x21, 0x3F)) t->call(0x21, 0x3F, join({reg16("BX", handle), reg16("CX", count)}), dos_out(r));
    return r;
}

DosReturn write_file(uint16_t handle, uint16_t count, const uint8_t* buffer) {
    DosReturn r = ax_result(m().dos().write_file(handle, buffer, count));
    if (auto* t = tracing(0x21, 0x40)) t->call(0x21, 0x40, join({reg16("BX", handle), reg16("CX", count)}), dos_out(r));
    return r;
}

DosReturn delete_file(const char* path) {
    DosReturn r = dos_result(m().dos().delete_file(path));
    if (auto* t = tracing(0x21, 0x41)) t->call(0x21, 0x41, "DS:DX=" + quoted(path), dos_out(r));
    return r;
}

Attributes get_file_attributes(const char* path) {
    auto a = m().dos().get_attributes(path);
    Attributes out{a ? DosReturn{false, 0x4300} : DosReturn{true, uint16_t(a.error())}, uint16_t(a ? *a : 0)};
    if (auto* t = tracing(0x21, 0x43))
        t->call(0x21, 0x43, join({"AL=00", "DS:DX=" + quoted(path)}), dos_out(out.status) + (a ? " " + reg16("CX", out.cx) : ""));
    return out;
}

DosReturn set_file_attributes(const char* path, uint16_t attributes) {
    DosReturn r = dos_result(m().dos().set_attributes(path, attributes), 0x4301);
    if (auto* t = tracing(0x21, 0x43)) t->call(0x21, 0x43, join({"AL=01", reg16("CX", attributes), "DS:DX=" + quoted(path)}), dos_out(r));
    return r;
}

namespace {
// The name find-first and find-next left at DTA+1Eh, for the trace.
std::string found_name() {
    const FarPtr dta = m().dos().dta();
    std::string name;
    for (uint16_t i = 0; i < 13; ++i) {
        const uint8_t c = m().memory().read8(FarPtr{dta.segment, uint16_t(dta.offset + 0x1E + i)});
        if (c == 0) break;
        name += char(c);
    }
    return " DTA=" + quoted(name.c_str());
}
}  // namespace

// A search of a big directory makes many find calls and no video call:
// after each the front end may follow the display and read its keys.
DosReturn find_first(const char* pattern, uint16_t attributes) {
    DosReturn r = dos_result(m().dos().find_first(pattern, attributes));
    if (auto* t = tracing(0x21, 0x4E))
        t->call(0x21, 0x4E, join({reg16("CX", attributes), "DS:DX=" + quoted(pattern)}), dos_out(r) + (r.carry ? "" : found_name()));
    m().host().poll(m().port());
    return r;
}

DosReturn find_next() {
    DosReturn r = dos_result(m().dos().find_next());
    if (auto* t = tracing(0x21, 0x4F)) t->call(0x21, 0x4F, "-", dos_out(r) + (r.carry ? "" : found_name()));
    m().host().poll(m().port());
    return r;
}

DosReturn get_current_directory(uint8_t drive, char* buffer) {
    auto dir = m().dos().current_directory(drive);
    DosReturn r = dos_result(dir.error(), 0x0100);
    if (dir) {
        // DOS keeps a current directory within 64 bytes with its zero.
        std::string text = dir->substr(0, 63);
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    }
    if (auto* t = tracing(0x21, 0x47)) t->call(0x21, 0x47, reg8("DL", drive), dos_out(r) + (dir ? " DS:SI=" + quoted(buffer) : ""));
    return r;
}

void terminate(uint8_t exit_code) {
    m().dos().close_all_files();
    if (auto* t = tracing(0x21, 0x4C)) t->call(0x21, 0x4C, reg8("AL", exit_code), "-");
    throw ProgramExit(exit_code);
}

uint16_t get_psp() {
    uint16_t bx = m().dos().psp_segment();
    if (auto* t = tracing(0x21, 0x51)) t->call(0x21, 0x51, "-", reg16("BX", bx));
    return bx;
}

}  // namespace dos

namespace mem {
uint8_t read8(FarPtr at) { return m().memory().read8(at); }
void write8(FarPtr at, uint8_t value) { m().memory().write8(at, value); }
uint16_t read16(FarPtr at) { return m().memory().read16(at); }
}  // namespace mem

}  // namespace pc
