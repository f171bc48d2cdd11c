/*
 * Checks raw sectors against the CD-ROM layout without using the encoder. A GF(2^8) table is built
 * once, on first use, and drives the syndrome test for each P column and Q diagonal. The EDC is
 * computed by a bit-serial register. CheckSector runs its checks in a fixed order and returns the
 * name of the first one that fails: sync, BCD header address, mode byte, then EDC, zero bytes and
 * parity for each type. DecodeQ uses the same BCD helpers together with QCrc to read a 12-byte Q
 * record.
 */
#include "QvtDriver/QvtDriverNT/tests/CdSectorChecker.h"

#include <cstring>

namespace cdcheck {
namespace {

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1; alpha = x.
struct Field {
    // exp[i] is alpha^i for i from 0 to 254; 255 entries are enough because alpha^255 is 1 again.
    uint8_t exp[255];
    // log is int so that log[0] can hold -1; each nonzero byte is visited exactly once by the
    // loop, so every other entry gets its exponent.
    int log[256];
    Field()
    {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = static_cast<uint8_t>(x);
            log[x] = i;
            x <<= 1;
            // Multiplying by x can carry into bit 8; xor with 0x11D reduces it, e.g. 0x80 shifts
            // to 0x100 and becomes 0x1D.
            if (x & 0x100)
                x ^= 0x11D;
        }
        // MulAlphaPow tests for a zero byte before reading log, so this -1 is never added to an
        // exponent.
        log[0] = -1;
    }
    // a times alpha^e
    uint8_t MulAlphaPow(uint8_t a, int e) const { return a == 0 ? 0 : exp[(log[a] + e) % 255]; }
};

const Field& Gf()
{
    // A function-local static is built on the first call only, and C++ makes that initialisation
    // happen once even across threads.
    static const Field field;
    return field;
}

// Byte b (0 or 1) of word n of the sector's words from byte 12 on.
uint8_t Word(const uint8_t* sector, bool zeroHeader, int n, int plane)
{
    // Word n covers bytes 12+2n and 13+2n, and plane chooses which of the two; e.g. n 2, plane 1
    // is byte 17.
    const int at = 12 + 2 * n + plane;
    // Words 0 and 1 are the header bytes 12 to 15; with zeroHeader they read as 0, which is how
    // form 1 parity treats them.
    if (zeroHeader && at < 16)
        return 0;
    return sector[at];
}

// Syndromes of one code word of `n` symbols: sum of v[i] and sum of
// v[i] alpha^(n-1-i).
bool CodewordOk(const uint8_t* v, int n)
{
    uint8_t s0 = 0, s1 = 0;
    for (int i = 0; i < n; ++i) {
        s0 ^= v[i];
        // The weight n-1-i gives the first symbol the highest power, e.g. v[0] of a 26-symbol P
        // word is multiplied by alpha^25.
        s1 ^= Gf().MulAlphaPow(v[i], n - 1 - i);
    }
    return s0 == 0 && s1 == 0;
}

int FromBcd(uint8_t b, bool* ok)
{
    // A nibble above 9 only clears *ok; the value is still returned, e.g. 0x1A gives 20.
    if ((b >> 4) > 9 || (b & 0x0F) > 9)
        *ok = false;
    return (b >> 4) * 10 + (b & 0x0F);
}

uint32_t MsfFrames(const uint8_t* msf, bool* ok)
{
    // Minutes count 4500 frames (60 times 75) and seconds 75, so 00:02:00 gives 150.
    return static_cast<uint32_t>(FromBcd(msf[0], ok) * 4500 + FromBcd(msf[1], ok) * 75 + FromBcd(msf[2], ok));
}

bool AllZero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

} // namespace

uint32_t EdcRemainder(const uint8_t* data, size_t size)
{
    // P(x) = (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1); the register holds
    // x^0 in its top bit, so the taps below x^32 are mirrored.
    uint32_t taps = 0;
    // Power p sets bit 31-p, so x^0 lands on bit 31 and x^31 on bit 0; x^32 is the bit shifted out
    // below.
    for (int power : {31, 16, 15, 4, 3, 1, 0})
        taps |= 1u << (31 - power);
    uint32_t r = 0;
    for (size_t i = 0; i < size; ++i)
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t in = (data[i] >> bit) & 1;
            // Each byte goes in least significant bit first; the bit that leaves the bottom, xored
            // with the input bit, decides whether the taps are folded in.
            const uint32_t out = (r ^ in) & 1;
            r >>= 1;
            if (out)
                r ^= taps;
        }
    return r;
}

bool PSyndromesZero(const uint8_t* sector, bool zeroHeader)
{
    // 43 columns of 26 words: word 43 m + c, the last two rows parity.
    for (int plane = 0; plane < 2; ++plane)
        for (int c = 0; c < 43; ++c) {
            uint8_t v[26];
            for (int m = 0; m < 26; ++m)
                v[m] = Word(sector, zeroHeader, 43 * m + c, plane);
            if (!CodewordOk(v, 26))
                return false;
        }
    return true;
}

bool QSyndromesZero(const uint8_t* sector, bool zeroHeader)
{
    // 26 diagonals of 45 words: word (44 m + 43 d) mod 1118 for m < 43,
    // then the parity words 1118 + d and 1144 + d.
    for (int plane = 0; plane < 2; ++plane)
        for (int d = 0; d < 26; ++d) {
            uint8_t v[45];
            for (int m = 0; m < 43; ++m)
                v[m] = Word(sector, zeroHeader, (44 * m + 43 * d) % 1118, plane);
            // The Q parity words 1118 to 1169 are bytes 2248 to 2351, after everything the P code
            // covers.
            v[43] = Word(sector, zeroHeader, 1118 + d, plane);
            v[44] = Word(sector, zeroHeader, 1144 + d, plane);
            if (!CodewordOk(v, 45))
                return false;
        }
    return true;
}

std::string CheckSector(const uint8_t* s, uint32_t lba, int type)
{
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    // A CD-DA sector has no sync, header or EDC, so any bytes pass.
    if (type == 1)
        return {};
    if (std::memcmp(s, sync, 12) != 0)
        return "sync";
    bool bcdOk = true;
    const uint32_t frames = MsfFrames(s + 12, &bcdOk);
    // Sector addresses start 150 frames after 00:00:00, so LBA 0 must read 00:02:00.
    if (!bcdOk || frames != lba + 150)
        return "header address";
    // Type 2 needs mode byte 1 and every other type reaching here needs 2; a type outside 1 to 5
    // with mode 2 goes on to the default case.
    if (s[15] != (type == 2 ? 1 : 2))
        return "header mode";
    switch (type) {
    case 2:
        // The 2068 bytes run from the sync through 2048 bytes of user data to the 4-byte EDC at
        // 2064; the 8 zero bytes follow at 2068.
        if (EdcRemainder(s, 2068) != 0)
            return "EDC";
        if (!AllZero(s + 2068, 8))
            return "zero bytes";
        if (!PSyndromesZero(s, false))
            return "P parity";
        if (!QSyndromesZero(s, false))
            return "Q parity";
        return {};
    case 3:
        return {};
    case 4:
        // The sub-header's two copies at 16 and 20 must match; bit 0x20 of byte 18 is the form
        // bit, which is clear for form 1 and set for form 2.
        if (std::memcmp(s + 16, s + 20, 4) != 0 || (s[18] & 0x20) != 0)
            return "sub-header";
        // The EDC covers 8 sub-header bytes, 2048 of user data and the EDC itself; the header is
        // left out.
        if (EdcRemainder(s + 16, 2060) != 0)
            return "EDC";
        if (!PSyndromesZero(s, true))
            return "P parity";
        if (!QSyndromesZero(s, true))
            return "Q parity";
        return {};
    case 5:
        if (std::memcmp(s + 16, s + 20, 4) != 0 || (s[18] & 0x20) == 0)
            return "sub-header";
        // Form 2 has 2324 bytes of user data and no parity, so 8 + 2324 + 4 bytes end at the last
        // byte of the sector.
        if (EdcRemainder(s + 16, 2336) != 0)
            return "EDC";
        return {};
    default:
        return "type";
    }
}

uint16_t QCrc(const uint8_t* data, size_t size)
{
    uint32_t r = 0;
    for (size_t i = 0; i < size; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            const uint32_t in = (data[i] >> bit) & 1;
            const uint32_t top = (r >> 15) & 1;
            r = (r << 1) & 0xFFFF;
            // Bits go in most significant first, and the bit leaving the top, xored with the input
            // bit, decides the fold by 0x1021; the mask keeps the register at 16 bits.
            if (top ^ in)
                r ^= 0x1021;
        }
    return static_cast<uint16_t>(~r);
}

QPosition DecodeQ(const uint8_t* q)
{
    QPosition p{};
    // Any of the four BCD decodes below can clear bcdOk, and none of them sets it back.
    p.bcdOk = true;
    p.controlAdr = q[0];
    p.track = FromBcd(q[1], &p.bcdOk);
    p.index = FromBcd(q[2], &p.bcdOk);
    p.relative = MsfFrames(q + 3, &p.bcdOk);
    p.absolute = MsfFrames(q + 7, &p.bcdOk);
    // The CRC covers q[0] to q[9] and is stored big-endian in q[10] and q[11]; the byte between
    // the two MSF times must also be zero.
    p.crcOk = QCrc(q, 10) == (q[10] << 8 | q[11]) && q[6] == 0;
    return p;
}

} // namespace cdcheck
