// QvtSharedBlock: the 4096 bytes that every program of the system shares
// through the shared memory mapping, read and written only while holding the
// mapping's mutex. Created zero-filled with Version 2; a block of another
// version is refused (-99925).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace Qvt {

inline constexpr uint32_t kQvtSharedBlockVersion = 2;
inline constexpr uint32_t kQvtSharedBlockSize = 4096;
// Flags bit 0: SkinId has been loaded from the user's options.
inline constexpr uint32_t QVT_SHARED_SKIN_LOADED = 0x1;
inline constexpr uint32_t kQvtDefaultSkinId = 20000;

// Little-endian, as the machine's own words are.
static_assert(std::endian::native == std::endian::little);

struct QvtSharedBlock {
    uint32_t Version;
    uint32_t Flags;
    uint32_t SkinId;            // the current skin; the console rewrites it when the user changes it
    uint32_t MainConsoleWindow; // the running main console's window, 0 when none runs
    uint32_t ServiceWindow;     // the service's hidden window, 0 when the service does not run
    uint8_t Reserved[4076];     // zero
};
static_assert(offsetof(QvtSharedBlock, Version) == 0);
static_assert(offsetof(QvtSharedBlock, Flags) == 4);
static_assert(offsetof(QvtSharedBlock, SkinId) == 8);
static_assert(offsetof(QvtSharedBlock, MainConsoleWindow) == 12);
static_assert(offsetof(QvtSharedBlock, ServiceWindow) == 16);
static_assert(offsetof(QvtSharedBlock, Reserved) == 20);
static_assert(sizeof(QvtSharedBlock) == kQvtSharedBlockSize);

} // namespace Qvt
