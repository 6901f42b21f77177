#include "platform/floppy.hpp"

#include "platform/geometry.hpp"

namespace pc {

DriveParameters FloppyDrives::parameters(uint8_t drive) const {
    DriveParameters p;
    p.drive_count = fitted_count();
    if (drive > 1) {
        p.status = DiskStatus::bad_command;
        return p;
    }
    const FloppyConfig& c = config_[drive];
    if (c.answers_error) {
        p.status = DiskStatus::bad_command;
        return p;
    }
    // A drive that is not fitted answers as the AT BIOS does: success, with
    // every parameter 0 (drive type 0).
    if (!c.fitted) return p;
    p.drive_type = c.bios_type;
    if (auto g = native_geometry(c.bios_type)) {
        p.max_cylinder = uint8_t(g->cylinders - 1);
        p.max_sector = g->sectors_per_track;
        p.max_head = uint8_t(g->heads - 1);
        p.parameter_table = layout::diskette_parameter_table;
    }
    return p;
}

}  // namespace pc
