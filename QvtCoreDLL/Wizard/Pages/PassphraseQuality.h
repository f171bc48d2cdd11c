// The passphrase meter: an estimate of a passphrase's strength from 0 to 100.
// Each byte falls into the first class of the table below whose range holds
// it; the classes met add their sizes to a pool, and the passphrase counts
// its length times log2(pool) bits. 128 bits or more fill the meter.
//
//   0x00-0x1F 32   0x20-0x40 33   0x41-0x5A 26   0x5B-0x60 6
//   0x61-0x7A 26   0x7B-0x7F 5    0x80-0xFF 128
//
// Bytes, not characters: a Chinese character is two code page 936 bytes
// of the last class.
#pragma once

namespace Qvt {

class CSecureString;

int PassphraseQuality(const CSecureString& passphrase);

} // namespace Qvt
