// The test's own reader and writer of the driver's scrambled registry
// values, written from the stored form's table with zlib's CRC-32, so that
// what the driver saves is checked by code it does not share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Qvt::test {

using Bytes = std::vector<uint8_t>;

// The payload of the REG_BINARY value `name` of the key at `keyPath`; none
// when the value is missing or its record does not check out.
std::optional<Bytes> ReadScrambledValue(const std::u16string& keyPath, const std::u16string& name);
// Writes `payload` as the value, scrambled under `seed`.
void WriteScrambledValue(const std::u16string& keyPath, const std::u16string& name, const Bytes& payload,
                         uint32_t seed = 0x5EED1234);
// The value's stored bytes as they are (empty when missing), and raw writes.
Bytes ReadRawValue(const std::u16string& keyPath, const std::u16string& name);
void WriteRawValue(const std::u16string& keyPath, const std::u16string& name, const Bytes& bytes);

} // namespace Qvt::test
