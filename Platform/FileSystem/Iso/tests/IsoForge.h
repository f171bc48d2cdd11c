// Hand-made ISO 9660 images for the reader's tests and fuzz seeds: volume
// descriptors, path tables and directory records placed block by block, so
// that a test can build what no writer makes (multi-extent files of a few
// blocks, hidden files, any recording time) and then break one field.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Qvt::test {

constexpr uint32_t kForgeBlock = 2048;

// 2024-03-01 20:00:00 at GMT+08:00, that is 2024-03-01 12:00:00 UTC.
constexpr std::array<uint8_t, 7> kForgeDate{124, 3, 1, 20, 0, 0, 32};
constexpr int64_t kForgeTime = 1709294400;

struct SForgeRecord {
    uint32_t extent = 0;
    uint32_t length = 0;
    uint8_t flags = 0;
    std::string identifier; // raw bytes: d-characters, or UCS-2 big-endian
    std::array<uint8_t, 7> date = kForgeDate;
    uint8_t unitSize = 0;
};

// A path table record: a folder, its first block and its parent's number.
struct SForgePathEntry {
    std::string identifier;
    uint32_t extent = 0;
    uint16_t parent = 1;
};

// Record flags as ECMA-119 numbers them.
constexpr uint8_t kForgeHidden = 0x01;
constexpr uint8_t kForgeDirectory = 0x02;
constexpr uint8_t kForgeMultiExtent = 0x80;

// UCS-2 big-endian of a UTF-8 text (Basic Multilingual Plane only).
std::string ForgeUcs2(const std::string& utf8);

class CIsoForge {
public:
    explicit CIsoForge(uint32_t blocks) : image(size_t(blocks) * kForgeBlock, 0) {}

    uint8_t* At(uint64_t offset) { return image.data() + offset; }
    uint8_t* Block(uint32_t block) { return At(uint64_t(block) * kForgeBlock); }

    // A primary (type 1) or Joliet (type 2, UCS-2 level 3) descriptor.
    void PutDescriptor(uint32_t block, uint8_t type, const SForgeRecord& root, const std::string& volumeIdentifier,
                       uint32_t volumeBlocks, uint32_t pathTableBlock, uint32_t pathTableBytes);
    void PutTerminator(uint32_t block);
    // The records packed from `block` on, "." and ".." first, a record never
    // across a block's end; returns the directory's length in bytes.
    uint32_t PutDirectory(uint32_t block, const SForgeRecord& self, const SForgeRecord& parent,
                          const std::vector<SForgeRecord>& records);
    // The little-endian table at `block`, the big-endian one after it;
    // returns the table's length in bytes.
    uint32_t PutPathTables(uint32_t block, const std::vector<SForgePathEntry>& entries);
    void PutBytes(uint64_t offset, const std::string& bytes);

    // One directory record's bytes.
    static std::string Record(const SForgeRecord& record);

    std::vector<uint8_t> image;
};

// The sample: both hierarchies of
//   /报告.txt (READ.TXT;1)        100 bytes
//   /表.bin (MULTI.BIN;1)          a multi-extent file of 2048 + 4096 + 3000
//                                  bytes, the first two extents adjacent
//   /hidden.txt (HIDDEN.TXT;1)     5 bytes, hidden
//   /readme (README.;1)            empty
//   /资料 (DATA)                   a folder holding b.txt (B.TXT;1), 2049 bytes
// Every record is dated kForgeDate; the volume identifiers are "SAMPLE" and
// "样本". Contents: SampleBytes(n, size) for the n-th file above.
struct SForgeLayout {
    static constexpr uint32_t kPrimaryDescriptor = 16;
    static constexpr uint32_t kJolietDescriptor = 17;
    static constexpr uint32_t kTerminator = 18;
    static constexpr uint32_t kPathTable = 19;
    static constexpr uint32_t kPrimaryRoot = 21;
    static constexpr uint32_t kPrimaryData = 22;
    static constexpr uint32_t kJolietRoot = 23;
    static constexpr uint32_t kJolietData = 24;
    static constexpr uint32_t kJolietPathTable = 25;
    static constexpr uint32_t kBlocks = 48;
};
std::string SampleBytes(int file, size_t size);
CIsoForge ForgeSample(bool withJoliet = true);

} // namespace Qvt::test
