// The key check block: 128 bytes that depend on an RSA public key alone, so
// that they need no PIN and are the same for one key on any token.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace Halvorn {

inline constexpr uint32_t kKeyCheckSize = 128;

// An unsigned big-endian number without its leading zero bytes.
std::span<const uint8_t> WithoutLeadingZeros(std::span<const uint8_t> number);

// SHA-1(BE32(i) || n || e) for i = 0, 1, ... concatenated and cut to 128
// bytes; n and e are unsigned big-endian, leading zero bytes ignored.
std::array<uint8_t, kKeyCheckSize> MakeKeyCheckBlock(std::span<const uint8_t> modulus,
                                                     std::span<const uint8_t> exponent);

} // namespace Halvorn
