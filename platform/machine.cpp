#include "platform/machine.hpp"

#include <sys/stat.h>

#include "platform/bios/drive_types.hpp"
#include "platform/dos/disk_image.hpp"
#include "platform/dos/host_volume.hpp"
#include "platform/dos/machine_stop.hpp"
#include "platform/media/media_error.hpp"

namespace pc {

namespace {
Machine* current_machine = nullptr;
}  // namespace

Machine::Machine(const MachineConfig& config, Host& host)
    : config_(config),
      host_(host),
      vga(memory),
      keyboard([this] { return host_.next_key(*this); }),
      floppies(config.floppies),
      dos(memory, vga, keyboard) {
    if (!config.trace_file.empty()) trace = std::make_unique<Trace>(config.trace_file, config.trace_only);
    // While a real drive works, the front end goes on showing the display
    // and reading its input (Ctrl+C, a closed window).
    LinuxFloppy::set_wait_hook([this] { host_.poll(*this); });

    // One table for every drive: the 1.44 MB drive's.
    const ParameterTable& table = *drive_kind(uint8_t(DriveType::m144)).parameter_table;
    for (size_t i = 0; i < table.size(); ++i)
        memory.write8(layout::diskette_parameter_table.linear() + uint32_t(i), table[i]);
    memory.set_vector(0x1E, layout::diskette_parameter_table);

    for (int drive = 0; drive < 2; ++drive)
        if (config.floppies[size_t(drive)].fitted) dos.add_drive(drive);
    dos.attach_diskettes(floppies);
    for (int drive = 2; drive < Dos::drive_count; ++drive) {
        // A regular file is a disk image, anything else must be a directory.
        const std::string& path = config.host_directories[size_t(drive)];
        struct stat st {};
        if (path.empty()) continue;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            dos.mount_fat(drive, ImageDevice::open(path));
        else
            dos.mount(drive, std::make_unique<HostVolume>(path));
    }
    dos.set_version(config.dos_major, config.dos_minor);
    dos.load_program(config.environment, "C:\\VELLIDOR.EXE");

    const int start = config.start_drive - 'A';
    if (start < 0 || start >= Dos::drive_count || !dos.volume(start))
        throw ConfigError(std::string("no drive ") + config.start_drive + ": for the start directory");
    dos.select_disk(uint8_t(start));
    const std::string start_path = std::string(1, config.start_drive) + ":\\" + config.start_directory;
    if (auto resolved = dos.resolve("\\" + config.start_directory);
        resolved && resolved->text().size() > Dos::max_directory_length)
        throw ConfigError("the start directory " + start_path + " is too long: DOS keeps at most " +
                          std::to_string(Dos::max_directory_length) + " characters after " +
                          config.start_drive + ":\\");
    dos.ask_on_disk_errors(false);
    const DosError entered = dos.set_current_directory("\\" + config.start_directory);
    dos.ask_on_disk_errors(true);
    if (entered != DosError::none)
        throw ConfigError("no directory " + start_path + " to start in");

    // Set up: from now on the drives take their time and wait on the user,
    // and the trace shows what DOS does on the diskettes.
    floppies.connect(memory, keyboard, drive_side_, config.drive_speed);
    if (trace && trace->wants_nested(0x13))
        dos.watch_diskettes([this](const DisketteAccess& a) {
            const uint8_t ch = uint8_t(a.at.cylinder), cl = uint8_t(a.at.sector | ((a.at.cylinder >> 2) & 0xC0));
            trace->nested_call(0x13, a.function, chs_registers(1, ch, cl, a.at.head, a.drive),
                               status_registers(a.result.status != DiskStatus::ok, uint8_t(a.result.status),
                                                a.result.sectors));
        });
}

Machine::~Machine() {
    LinuxFloppy::set_wait_hook(nullptr);
    if (current_machine == this) current_machine = nullptr;
}

Machine& Machine::current() { return *current_machine; }

Machine::Binding::Binding(Machine& machine) : previous_(current_machine) {
    current_machine = &machine;
}

Machine::Binding::~Binding() { current_machine = previous_; }

int Machine::run(void (*program)()) {
    Binding bound(*this);
    try {
        program();
    } catch (const ProgramExit& exit) {
        return exit.exit_code;
    } catch (const ProgramAborted&) {
        dos.close_all_files();  // DOS ends the program as at AH=4Ch
        if (trace) trace->end_call();
        throw;
    }
    return 0;  // returning from the program ends it as INT 20h does
}

}  // namespace pc
