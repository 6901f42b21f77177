// The diskette drives A: and B: behind INT 13h.
#pragma once
#include <array>
#include <cstdint>

#include "platform/config.hpp"
#include "platform/memory.hpp"

namespace pc {

// BIOS diskette status codes (INT 13h, AH after a call).
enum class DiskStatus : uint8_t {
    ok = 0x00,
    bad_command = 0x01,
    address_mark_not_found = 0x02,
    write_protected = 0x03,
    sector_not_found = 0x04,
    dma_overrun = 0x08,
    dma_boundary = 0x09,
    media_type_not_found = 0x0C,
    crc_error = 0x10,
    controller_failure = 0x20,
    seek_failure = 0x40,
    timeout = 0x80,  // drive not ready: no diskette, door open
};

struct DriveParameters {  // INT 13h AH=08h
    DiskStatus status = DiskStatus::ok;
    uint8_t drive_type = 0;      // BL
    uint8_t max_cylinder = 0;    // CH (low 8 bits)
    uint8_t max_sector = 0;      // CL
    uint8_t max_head = 0;        // DH
    uint8_t drive_count = 0;     // DL
    FarPtr parameter_table{};    // ES:DI
};

class FloppyDrives {
public:
    explicit FloppyDrives(const std::array<FloppyConfig, 2>& config) : config_(config) {}

    const FloppyConfig& config(uint8_t drive) const { return config_[drive & 1]; }
    uint8_t fitted_count() const { return uint8_t(config_[0].fitted) + uint8_t(config_[1].fitted); }
    DriveParameters parameters(uint8_t drive) const;

private:
    std::array<FloppyConfig, 2> config_;
};

}  // namespace pc
