// Hand-made ISO 9660 images for the reader's tests.
#include "Platform/FileSystem/Iso/tests/IsoForge.h"

#include <cstring>

namespace Qvt::test {
namespace {

void PutBoth32(uint8_t* at, uint32_t value)
{
    // Writes little-endian in the first four bytes and big-endian in the next four: 0x01020304
    // becomes 04 03 02 01 01 02 03 04.
    for (int i = 0; i < 4; ++i) {
        at[i] = uint8_t(value >> (8 * i));
        at[7 - i] = uint8_t(value >> (8 * i));
    }
}

void PutBoth16(uint8_t* at, uint16_t value)
{
    // The two-byte form of the same layout: little-endian, then big-endian, four bytes in all.
    at[0] = at[3] = uint8_t(value);
    at[1] = at[2] = uint8_t(value >> 8);
}

} // namespace

std::string ForgeUcs2(const std::string& utf8)
{
    std::string out;
    // Decodes one-, two- and three-byte UTF-8 sequences without checks, so the input must be
    // well-formed Basic Multilingual Plane text. Each code point becomes two bytes, high byte
    // first; 'a' gives 0x00 0x61.
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<uint8_t>(utf8[i]);
        uint32_t code = c;
        size_t length = 1;
        if (c >= 0xE0) {
            code = (c & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
            length = 3;
        } else if (c >= 0xC0) {
            code = (c & 0x1F) << 6 | (utf8[i + 1] & 0x3F);
            length = 2;
        }
        out += char(code >> 8);
        out += char(code & 0xFF);
        i += length;
    }
    return out;
}

std::string CIsoForge::Record(const SForgeRecord& record)
{
    // A pad byte after an even-length identifier keeps every record's length even. "B.TXT;1" (7
    // bytes) gives 40, and a one-byte identifier gives 34.
    const size_t length = 33 + record.identifier.size() + (record.identifier.size() % 2 == 0 ? 1 : 0);
    std::string bytes(length, '\0');
    auto* r = reinterpret_cast<uint8_t*>(bytes.data());
    r[0] = uint8_t(length);
    // The extended attribute length at byte 1 and the interleave gap at byte 27 stay zero; the
    // file unit size goes at byte 26.
    PutBoth32(r + 2, record.extent);
    PutBoth32(r + 10, record.length);
    std::memcpy(r + 18, record.date.data(), 7);
    r[25] = record.flags;
    r[26] = record.unitSize;
    PutBoth16(r + 28, 1);
    r[32] = uint8_t(record.identifier.size());
    std::memcpy(r + 33, record.identifier.data(), record.identifier.size());
    return bytes;
}

void CIsoForge::PutDescriptor(uint32_t block, uint8_t type, const SForgeRecord& root,
                              const std::string& volumeIdentifier, uint32_t volumeBlocks, uint32_t pathTableBlock,
                              uint32_t pathTableBytes)
{
    uint8_t* d = Block(block);
    d[0] = type;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    const bool joliet = type == 2;
    // Primary text fields pad with ' '. Joliet's volume identifier pads with the UCS-2 space 0x00
    // 0x20, which is why this loop steps two bytes at a time there.
    std::memset(d + 8, joliet ? 0 : ' ', 32);
    for (size_t i = 40; i < 72; i += joliet ? 2 : 1) {
        d[i] = joliet ? 0 : ' ';
        if (joliet)
            d[i + 1] = ' ';
    }
    // Copied over the padding and cut at 32 bytes; a shorter identifier leaves the padding after
    // it.
    std::memcpy(d + 40, volumeIdentifier.data(), std::min<size_t>(32, volumeIdentifier.size()));
    PutBoth32(d + 80, volumeBlocks);
    if (joliet)
        std::memcpy(d + 88, "%/E", 3);
    PutBoth16(d + 120, 1);
    PutBoth16(d + 124, 1);
    // The logical block size, 2048; the hostile tests change this field to 512.
    PutBoth16(d + 128, kForgeBlock);
    PutBoth32(d + 132, pathTableBytes);
    // The little-endian table's block goes at byte 140 in little-endian order. The big-endian
    // table's block, one after it, goes at byte 148 in big-endian order, matching where
    // PutPathTables puts the tables.
    for (int i = 0; i < 4; ++i)
        d[140 + i] = uint8_t(pathTableBlock >> (8 * i));
    const uint32_t bigEndianTable = pathTableBlock + 1;
    for (int i = 0; i < 4; ++i)
        d[148 + i] = uint8_t(bigEndianTable >> (8 * (3 - i)));
    SForgeRecord rootRecord = root;
    // The root record inside a descriptor carries the one-byte identifier 0x00. At 33 + 1 = 34
    // bytes, it ends at byte 190.
    rootRecord.identifier = std::string(1, '\0');
    const std::string bytes = Record(rootRecord);
    std::memcpy(d + 156, bytes.data(), bytes.size());
    std::memset(d + 190, ' ', 623);
    d[881] = 1;
}

void CIsoForge::PutTerminator(uint32_t block)
{
    uint8_t* d = Block(block);
    // Type 255 ends the descriptor set; the rest of the block stays zero.
    d[0] = 255;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
}

uint32_t CIsoForge::PutDirectory(uint32_t block, const SForgeRecord& self, const SForgeRecord& parent,
                                 const std::vector<SForgeRecord>& records)
{
    // "." takes the directory's own extent and length and ".." takes the parent's; for the root,
    // both are the root.
    SForgeRecord dot = self;
    dot.identifier = std::string(1, '\0');
    SForgeRecord dotDot = parent;
    dotDot.identifier = std::string(1, '\1');
    std::vector<std::string> all{Record(dot), Record(dotDot)};
    for (const SForgeRecord& record : records)
        all.push_back(Record(record));
    uint64_t at = uint64_t(block) * kForgeBlock;
    for (const std::string& bytes : all) {
        // A record that would cross a block's end starts at the next block. The bytes it skips
        // stay zero, since the image starts zeroed.
        if (at % kForgeBlock + bytes.size() > kForgeBlock)
            at += kForgeBlock - at % kForgeBlock;
        PutBytes(at, bytes);
        at += bytes.size();
    }
    const uint64_t used = at - uint64_t(block) * kForgeBlock;
    // Rounded up to whole blocks: 300 bytes used gives 2048.
    return uint32_t((used + kForgeBlock - 1) / kForgeBlock * kForgeBlock);
}

uint32_t CIsoForge::PutPathTables(uint32_t block, const std::vector<SForgePathEntry>& entries)
{
    std::string little;
    std::string big;
    for (const SForgePathEntry& entry : entries) {
        const size_t size = entry.identifier.size();
        // Each entry is eight fixed bytes, the identifier and a pad to even length. The root's
        // one-byte identifier makes a 10-byte entry, so the second entry begins at byte 10.
        std::string l(8 + size + size % 2, '\0');
        l[0] = char(size);
        std::memcpy(l.data() + 8, entry.identifier.data(), size);
        std::string m = l;
        for (int i = 0; i < 4; ++i) {
            l[2 + i] = char(entry.extent >> (8 * i));
            m[2 + i] = char(entry.extent >> (8 * (3 - i)));
        }
        l[6] = char(entry.parent);
        l[7] = char(entry.parent >> 8);
        m[6] = char(entry.parent >> 8);
        m[7] = char(entry.parent);
        little += l;
        big += m;
    }
    // The big-endian table goes in the next block, so each table must fit in one block. Both
    // tables have the same length, so one length is returned.
    PutBytes(uint64_t(block) * kForgeBlock, little);
    PutBytes(uint64_t(block + 1) * kForgeBlock, big);
    return uint32_t(little.size());
}

void CIsoForge::PutBytes(uint64_t offset, const std::string& bytes)
{
    std::memcpy(At(offset), bytes.data(), bytes.size());
}

std::string SampleBytes(int file, size_t size)
{
    std::string bytes(size, '\0');
    // A given (file, size) always gives the same bytes, and a shorter call is a prefix of a longer
    // one. A test can therefore rebuild any slice of a file from its number.
    uint32_t state = 2166136261u ^ uint32_t(file);
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = char(state >> 16);
    }
    return bytes;
}

CIsoForge ForgeSample(bool withJoliet)
{
    using L = SForgeLayout;
    CIsoForge forge(L::kBlocks);
    // The files' data, shared by both hierarchies.
    struct Data {
        uint32_t extent;
        uint32_t length;
    };
    // The multi-extent file's extents at 31 (one block) and 32 (two blocks) are adjacent; 40
    // stands apart, and b.txt's 2049 bytes take blocks 36 and 37.
    const Data report{30, 100};
    const Data multi[3] = {{31, 2048}, {32, 4096}, {40, 3000}};
    const Data hidden{35, 5};
    const Data inner{36, 2049};
    forge.PutBytes(uint64_t(report.extent) * kForgeBlock, SampleBytes(0, report.length));
    const std::string multiBytes = SampleBytes(1, 2048 + 4096 + 3000);
    // The first 6144 bytes fill blocks 31 to 33 in one copy, since those two extents are adjacent;
    // the last 3000 bytes go to block 40.
    forge.PutBytes(uint64_t(multi[0].extent) * kForgeBlock, multiBytes.substr(0, 6144));
    forge.PutBytes(uint64_t(multi[2].extent) * kForgeBlock, multiBytes.substr(6144));
    forge.PutBytes(uint64_t(hidden.extent) * kForgeBlock, SampleBytes(2, hidden.length));
    forge.PutBytes(uint64_t(inner.extent) * kForgeBlock, SampleBytes(4, inner.length));

    // The primary hierarchy is written first, then Joliet; both point at the same data blocks.
    for (const bool joliet : {false, true}) {
        if (joliet && !withJoliet)
            break;
        const auto name = [&](const char* primary, const char* utf8) {
            return joliet ? ForgeUcs2(utf8) : std::string(primary);
        };
        const uint32_t rootBlock = joliet ? L::kJolietRoot : L::kPrimaryRoot;
        const uint32_t dataBlock = joliet ? L::kJolietData : L::kPrimaryData;
        const SForgeRecord root{rootBlock, kForgeBlock, kForgeDirectory, {}};
        const SForgeRecord folder{dataBlock, kForgeBlock, kForgeDirectory, name("DATA", "资料")};
        // The folder is written before the root, with its ".." naming the root.
        forge.PutDirectory(dataBlock, folder, root, {{inner.extent, inner.length, 0, name("B.TXT;1", "b.txt")}});
        const std::string multiName = name("MULTI.BIN;1", "表.bin");
        // This order fixes the record indices the hostile tests use: ".", "..", hidden, the three
        // extents, the report, readme, and then the folder at index 8.
        forge.PutDirectory(rootBlock, root, root,
                           {{hidden.extent, hidden.length, kForgeHidden, name("HIDDEN.TXT;1", "hidden.txt")},
                            {multi[0].extent, multi[0].length, kForgeMultiExtent, multiName},
                            {multi[1].extent, multi[1].length, kForgeMultiExtent, multiName},
                            {multi[2].extent, multi[2].length, 0, multiName},
                            {report.extent, report.length, 0, name("READ.TXT;1", "报告.txt")},
                            {0, 0, 0, name("README.;1", "readme")},
                            folder});
        // The path tables: the root and its one folder.
        const uint32_t tableBlock = joliet ? L::kJolietPathTable : L::kPathTable;
        // Path table entries are numbered from 1, and both name entry 1, the root (identifier
        // 0x00), as parent.
        const uint32_t tableBytes =
            forge.PutPathTables(tableBlock, {{std::string(1, '\0'), rootBlock, 1}, {folder.identifier, dataBlock, 1}});
        forge.PutDescriptor(joliet ? L::kJolietDescriptor : L::kPrimaryDescriptor, joliet ? 2 : 1, root,
                            joliet ? ForgeUcs2("样本") : "SAMPLE", L::kBlocks, tableBlock, tableBytes);
    }
    // Without Joliet, the terminator takes the Joliet descriptor's block, so the set ends right
    // after the primary descriptor.
    forge.PutTerminator(withJoliet ? L::kTerminator : L::kJolietDescriptor);
    return forge;
}

} // namespace Qvt::test
