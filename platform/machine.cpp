#include "platform/machine.hpp"

#include <sys/stat.h>

#include "platform/bios/drive_types.hpp"
#include "platform/dos/disk_image.hpp"
#include "platform/dos/host_volume.hpp"
#include "platform/base/machine_stop.hpp"
#include "platform/base/errors.hpp"

namespace pc {

Machine::Machine(const MachineConfig& config, Host& host)
    : config_(config),
      host_(host),
      vga_(memory_),
      keyboard_([this] { return host_.next_key(port_); }),
      floppies_(config.floppies),
      dos_(memory_, vga_, keyboard_) {
    if (!config.trace_file.empty()) trace_ = std::make_unique<Trace>(config.trace_file, config.trace_only);
    // While a real drive works, the front end goes on showing the display
    // and reading its input (Ctrl+C, a closed window).
    LinuxFloppy::set_wait_hook([this] { host_.poll(port_); });

    // One table for every drive: the 1.44 MB drive's.
    const ParameterTable& table = *drive_kind(uint8_t(DriveType::m144)).parameter_table;
    for (size_t i = 0; i < table.size(); ++i)
        memory_.write8(layout::diskette_parameter_table.linear() + uint32_t(i), table[i]);
    memory_.set_vector(0x1E, layout::diskette_parameter_table);

    for (int drive = 0; drive < 2; ++drive)
        if (config.floppies[size_t(drive)].fitted) dos_.add_drive(drive);
    dos_.attach_diskettes(floppies_);
    for (int drive = 2; drive < Dos::drive_count; ++drive) {
        // A regular file is a disk image, anything else must be a directory.
        const std::string& path = config.host_directories[size_t(drive)];
        struct stat st {};
        if (path.empty()) continue;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            dos_.mount_fat(drive, ImageDevice::open(path));
        else
            dos_.mount(drive, std::make_unique<HostVolume>(path));
    }
    dos_.set_version(config.dos_major, config.dos_minor);
    dos_.load_program(config.environment, "C:\\VELLIDOR.EXE");

    const int start = config.start_drive - 'A';
    if (start < 0 || start >= Dos::drive_count || !dos_.volume(start))
        throw ConfigError(std::string("no drive ") + config.start_drive + ": for the start directory");
    dos_.select_disk(uint8_t(start));
    const std::string start_path = std::string(1, config.start_drive) + ":\\" + config.start_directory;
    if (auto resolved = dos_.resolve("\\" + config.start_directory);
        resolved && resolved->text().size() > Dos::max_directory_length)
        throw ConfigError("the start directory " + start_path + " is too long: DOS keeps at most " +
                          std::to_string(Dos::max_directory_length) + " characters after " +
                          config.start_drive + ":\\");
    dos_.ask_on_disk_errors(false);
    const DosError entered = dos_.set_current_directory("\\" + config.start_directory);
    dos_.ask_on_disk_errors(true);
    if (entered != DosError::none)
        throw ConfigError("no directory " + start_path + " to start in");

    // Set up: from now on the drives take their time and wait on the user,
    // and the trace shows what DOS does on the diskettes.
    floppies_.connect(memory_, keyboard_, drive_side_, config.drive_speed);
    if (trace_ && trace_->wants_nested(0x13))
        dos_.watch_diskettes([this](const DisketteAccess& a) {
            const uint8_t ch = uint8_t(a.at.cylinder), cl = uint8_t(a.at.sector | ((a.at.cylinder >> 2) & 0xC0));
            trace_->nested_call(0x13, a.function, chs_registers(a.count, ch, cl, a.at.head, a.drive),
                               status_registers(a.result.status != DiskStatus::ok, uint8_t(a.result.status),
                                                a.result.sectors));
        });
}

Machine::~Machine() {
    LinuxFloppy::set_wait_hook(nullptr);
    if (current_ == this) current_ = nullptr;
}

Trace& Machine::listened_trace() {
    if (!trace_) trace_ = std::make_unique<Trace>();
    return *trace_;
}

Machine::Binding::Binding(Machine& machine) : previous_(current_) {
    current_ = &machine;
}

Machine::Binding::~Binding() { current_ = previous_; }

int Machine::run(void (*program)()) {
    Binding bound(*this);
    try {
        program();
    } catch (const ProgramExit& exit) {
        return exit.exit_code;
    } catch (const ProgramAborted&) {
        dos_.close_all_files();  // DOS ends the program as at AH=4Ch
        if (trace_) trace_->end_call();
        throw;
    }
    return 0;  // returning from the program ends it as INT 20h does
}

}  // namespace pc
