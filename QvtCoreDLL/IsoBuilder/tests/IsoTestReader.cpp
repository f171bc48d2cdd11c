/*
 * Parses an ISO 9660 image that must carry a Joliet supplementary descriptor, collecting each
 * structural fault as a text problem rather than stopping at the first. `IsoReadImage` builds a
 * `Reader` whose `Read` checks the image size and system area, then scans the descriptor set from
 * sector 16 to its terminator. It reads both descriptors, then walks each hierarchy breadth-first
 * from its root record and cross-checks the L and M path tables. Every structure read is noted
 * with `Use` into `mUsed`, and `CheckExtents` runs last over all of them to find overlaps and
 * extents past the volume's end.
 */
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestReader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

namespace Qvt::test {
namespace {

// The logical block size the descriptors must also declare, and the unit of every extent.
constexpr uint32_t kSector = 2048;

// Both-endian ISO fields store one value twice; these readers take bytes one at a time, so
// unaligned pointers into the image are fine.
uint32_t Le16(const uint8_t* p)
{
    return p[0] | p[1] << 8;
}
uint32_t Be16(const uint8_t* p)
{
    return p[0] << 8 | p[1];
}
uint32_t Le32(const uint8_t* p)
{
    // The `uint32_t` casts keep `p[3] << 24` from shifting into the sign bit of a promoted `int`.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t Be32(const uint8_t* p)
{
    return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}

// UCS-2 big-endian to UTF-8; a surrogate or an odd length is a problem.
bool Ucs2ToUtf8(std::string_view bytes, std::string& out)
{
    out.clear();
    if (bytes.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const unsigned unit = static_cast<uint8_t>(bytes[i]) << 8 | static_cast<uint8_t>(bytes[i + 1]);
        // Surrogates are refused, so every unit maps to at most three UTF-8 bytes; e.g. 0x00E9
        // gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
        if (unit >= 0xD800 && unit <= 0xDFFF)
            return false;
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | unit >> 6);
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | unit >> 12);
            out += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return true;
}

// Descriptor text fields are padded to a fixed width; trailing spaces and NULs are stripped after
// any UCS-2 conversion.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// The order of records in a directory, after "." and "..": position by
// position, ";" before everything and two ";" equal (versions are not
// compared); in ISO 9660 names "." before any other byte; else the byte (or
// UCS-2 unit); a name that ends first comes first.
int CompareInDirectory(std::string_view a, std::string_view b, bool joliet)
{
    const size_t step = joliet ? 2 : 1;
    const auto unit = [&](std::string_view s, size_t i) -> unsigned {
        // In Joliet a unit is two bytes, big-endian, so the comparison works on whole UCS-2
        // characters.
        return joliet ? (static_cast<uint8_t>(s[i]) << 8 | static_cast<uint8_t>(s[i + 1])) : static_cast<uint8_t>(s[i]);
    };
    size_t i = 0;
    for (; i + step <= a.size() && i + step <= b.size(); i += step) {
        const unsigned x = unit(a, i);
        const unsigned y = unit(b, i);
        // ";" is checked before everything else, so "A;1" against "A;2" returns 0 without
        // comparing the versions.
        if (x == ';' || y == ';') {
            if (x == y)
                return 0;
            return x == ';' ? -1 : 1;
        }
        // The dot rule matters for bytes below '.', e.g. "A.B" sorts before "A-B" although '-' is
        // 0x2D.
        if (!joliet && (x == '.' || y == '.') && x != y)
            return x == '.' ? -1 : 1;
        if (x != y)
            return x < y ? -1 : 1;
    }
    // When one name runs out, the longer is greater: "AB" against "ABC" yields 0 - 1 = -1.
    return (a.size() > i) - (b.size() > i);
}

// A run of sectors claimed by one structure; `what` names it in overlap messages.
struct Interval {
    uint32_t start;
    uint64_t sectors;
    std::string what;
};

// Appends to the caller's problem list, which must outlive the reader; `mUsed` grows over every
// read and is only examined in `CheckExtents`.
class Reader {
public:
    Reader(std::span<const uint8_t> image, std::vector<std::string>& problems) : mImage(image), mProblems(problems) {}

    IsoReadVolume Read();

private:
    void Problem(const std::string& text) { mProblems.push_back(text); }
    const uint8_t* SectorAt(uint64_t sector, uint64_t bytes, const std::string& what);
    void ReadDescriptor(const uint8_t* d, bool joliet, IsoReadVolume& volume);
    void ReadHierarchy(const uint8_t* descriptor, bool joliet, IsoReadHierarchy& hierarchy);
    std::string Name(const uint8_t* identifier, size_t length, bool joliet);
    void Use(uint32_t start, uint64_t bytes, const std::string& what);
    void CheckExtents(uint32_t sectors);

    std::span<const uint8_t> mImage;
    std::vector<std::string>& mProblems;
    std::vector<Interval> mUsed;
};

const uint8_t* Reader::SectorAt(uint64_t sector, uint64_t bytes, const std::string& what)
{
    // Rounds the byte count up to whole sectors in 64 bits, e.g. sector 20 with 1 byte needs 21 ×
    // 2048 bytes of image.
    if ((sector + (bytes + kSector - 1) / kSector) * kSector > mImage.size()) {
        Problem(what + " lies beyond the image");
        return nullptr;
    }
    return mImage.data() + sector * kSector;
}

void Reader::Use(uint32_t start, uint64_t bytes, const std::string& what)
{
    // Zero-length extents are not recorded, so empty files never take part in the overlap check.
    if (bytes != 0)
        mUsed.push_back({start, (bytes + kSector - 1) / kSector, what});
}

std::string Reader::Name(const uint8_t* identifier, size_t length, bool joliet)
{
    const std::string_view raw(reinterpret_cast<const char*>(identifier), length);
    // ISO 9660 names come back raw, version suffix included.
    if (!joliet)
        return std::string(raw);
    std::string utf8;
    // After a conversion fault the partial text is still returned, so the walk can go on naming
    // records.
    if (!Ucs2ToUtf8(raw, utf8))
        Problem("a Joliet identifier that is not UCS-2");
    return utf8;
}

IsoReadVolume Reader::Read()
{
    IsoReadVolume volume;
    // Sixteen system-area sectors come first, so a smaller image cannot hold the descriptors.
    if (mImage.size() % kSector != 0 || mImage.size() < 20 * kSector) {
        Problem("the image is not a whole number of sectors, at least 20");
        return volume;
    }
    // Reports the first nonzero byte of the 32768-byte system area, once.
    for (size_t i = 0; i < 16 * kSector; ++i) {
        if (mImage[i] != 0) {
            Problem("the system area is not zero");
            break;
        }
    }
    const uint8_t* primary = nullptr;
    const uint8_t* joliet = nullptr;
    uint32_t sector = 16;
    // Only the end of the image stops this loop besides the terminator (type 255); the first
    // primary is kept, while a later Joliet escape "%/@", "%/C" or "%/E" replaces an earlier one.
    for (;; ++sector) {
        const uint8_t* d = SectorAt(sector, kSector, "the descriptor set");
        if (d == nullptr)
            return volume;
        if (std::memcmp(d + 1, "CD001", 5) != 0 || d[6] != 1) {
            Problem("sector " + std::to_string(sector) + " is not a volume descriptor");
            return volume;
        }
        if (d[0] == 255)
            break;
        if (d[0] == 1 && primary == nullptr)
            primary = d;
        else if (d[0] == 2 && d[88] == '%' && d[89] == '/' && (d[90] == '@' || d[90] == 'C' || d[90] == 'E'))
            joliet = d;
    }
    // `sector` is the terminator's number; with primary 16, Joliet 17 and terminator 18, three
    // sectors are claimed.
    Use(16, uint64_t{sector - 16 + 1} * kSector, "the descriptor set");
    if (primary == nullptr || joliet == nullptr) {
        Problem("no primary or no Joliet descriptor");
        return volume;
    }

    volume.sectors = Le32(primary + 80);
    if (volume.sectors != Be32(primary + 84) || uint64_t{volume.sectors} * kSector != mImage.size())
        Problem("the volume space size is not the image's");
    ReadDescriptor(primary, false, volume);
    ReadDescriptor(joliet, true, volume);
    // Creation, modification, expiration and effective dates are four adjacent 17-byte fields,
    // compared in one block.
    if (std::memcmp(primary + 813, joliet + 813, 4 * 17) != 0)
        Problem("the two descriptors carry different dates");
    volume.creationDate.assign(reinterpret_cast<const char*>(primary + 813), 16);
    // The byte after the 16 date digits is a signed offset from UTC, in 15-minute steps.
    volume.creationOffset = static_cast<int8_t>(primary[829]);
    ReadHierarchy(primary, false, volume.iso);
    ReadHierarchy(joliet, true, volume.joliet);
    CheckExtents(volume.sectors);
    return volume;
}

void Reader::ReadDescriptor(const uint8_t* d, bool joliet, IsoReadVolume& volume)
{
    const std::string kind = joliet ? "Joliet descriptor: " : "primary descriptor: ";
    if (Le16(d + 120) != 1 || Be16(d + 122) != 1 || Le16(d + 124) != 1 || Be16(d + 126) != 1)
        Problem(kind + "volume set size or sequence number");
    if (Le16(d + 128) != kSector || Be16(d + 130) != kSector)
        Problem(kind + "logical block size");
    if (Le32(d + 80) != Be32(d + 84) || Le32(d + 80) != volume.sectors)
        Problem(kind + "volume space size");
    if (d[881] != 1)
        Problem(kind + "file structure version");
    // Checks the creation, modification and effective dates; the expiration date at 847 is not
    // checked, and each bad character adds its own problem.
    for (size_t i = 0; i < 16; ++i) {
        for (size_t field : {813u, 830u, 864u}) {
            if (d[field + i] < '0' || d[field + i] > '9')
                Problem(kind + "a date that is not digits");
        }
    }
    // Both identifiers are 32 bytes; in the Joliet descriptor that is 16 UCS-2 units.
    std::string system = Name(d + 8, 32, joliet);
    std::string identifier = Name(d + 40, 32, joliet);
    (joliet ? volume.jolietSystemIdentifier : volume.systemIdentifier) = Trimmed(system);
    (joliet ? volume.jolietVolumeIdentifier : volume.volumeIdentifier) = Trimmed(identifier);
}

void Reader::ReadHierarchy(const uint8_t* descriptor, bool joliet, IsoReadHierarchy& hierarchy)
{
    const std::string kind = joliet ? "Joliet: " : "ISO 9660: ";
    hierarchy.pathTableSize = Le32(descriptor + 132);
    hierarchy.lPathTable = Le32(descriptor + 140);
    // Only the required L and M tables are read; optional copies are ignored.
    hierarchy.mPathTable = Be32(descriptor + 148);
    if (hierarchy.pathTableSize != Be32(descriptor + 136))
        Problem(kind + "path table size differs between byte orders");
    const uint8_t* root = descriptor + 156;
    // The root record is embedded at offset 156: 34 bytes, a one-byte identifier 0, and the
    // directory flag (bit value 2).
    if (root[0] != 34 || root[32] != 1 || root[33] != 0 || (root[25] & 2) == 0)
        Problem(kind + "root directory record");

    // The tree, walked from the root record.
    struct Directory {
        IsoReadRecord record;
        uint32_t parentExtent;
        std::string identifier; // as in its parent's record
    };
    std::vector<Directory> directories;
    std::set<uint32_t> seen;
    const uint32_t rootExtent = Le32(root + 2);
    // The root is its own parent, and its identifier is one NUL byte, which its path-table entry
    // must match.
    directories.push_back({{"/", rootExtent, Le32(root + 10), true, {}, 0, 0}, rootExtent, std::string(1, '\0')});
    std::memcpy(directories[0].record.date, root + 18, 7);
    for (size_t d = 0; d < directories.size(); ++d) {
        // Taken by value because `push_back` below can reallocate `directories`.
        const Directory directory = directories[d];
        const std::string where = kind + "directory " + directory.record.path + ": ";
        // Tracking extents ends the walk where a record points back at a directory already read.
        if (!seen.insert(directory.record.extent).second) {
            Problem(where + "met twice");
            continue;
        }
        if (directory.record.size % kSector != 0 || directory.record.size == 0)
            Problem(where + "data length is not whole sectors");
        const uint8_t* data = SectorAt(directory.record.extent, directory.record.size, where);
        if (data == nullptr)
            continue;
        Use(directory.record.extent, directory.record.size, where);
        std::string previous;
        int index = 0;
        for (uint32_t position = 0; position < directory.record.size;) {
            const uint8_t* r = data + position;
            const uint32_t length = r[0];
            if (length == 0) {
                // A zero length byte pads out the sector; the next record starts at the following
                // sector.
                position = (position / kSector + 1) * kSector;
                continue;
            }
            const std::string at = where + "record at " + std::to_string(position) + ": ";
            if (position % kSector + length >= kSector) {
                Problem(at + "reaches the sector's end");
                break;
            }
            const uint32_t idLength = r[32];
            // Record length is 33 plus the identifier, plus a pad byte when that length is even:
            // idLength 7 gives 40, idLength 8 gives 42.
            if (idLength == 0 || length != 33 + idLength + (idLength % 2 == 0 ? 1 : 0) || r[1] != 0) {
                Problem(at + "bad lengths");
                break;
            }
            if (Le32(r + 2) != Be32(r + 6) || Le32(r + 10) != Be32(r + 14) || Le16(r + 28) != 1 || Be16(r + 30) != 1)
                Problem(at + "both-endian fields disagree");
            const uint32_t extent = Le32(r + 2);
            const uint32_t size = Le32(r + 10);
            const bool isDirectory = (r[25] & 2) != 0;
            const std::string identifier(reinterpret_cast<const char*>(r + 33), idLength);
            // The first two records must be "." (byte 0, this extent) and ".." (byte 1, the
            // parent's extent).
            if (index == 0 || index == 1) {
                const uint32_t expected = index == 0 ? directory.record.extent : directory.parentExtent;
                if (idLength != 1 || r[33] != index || !isDirectory || extent != expected)
                    Problem(at + (index == 0 ? "not a \".\" of this directory" : "not a \"..\" of the parent"));
                if (index == 0 && size != directory.record.size)
                    Problem(at + "\".\" gives another size");
            } else {
                if (idLength == 1 && r[33] <= 1)
                    Problem(at + "a third dot record");
                // From the fourth record on, each raw identifier is compared with the one before
                // it.
                if (index > 2 && CompareInDirectory(previous, identifier, joliet) >= 0)
                    Problem(at + "out of order");
                previous = identifier;
                IsoReadRecord record;
                record.path = (directory.record.path == "/" ? "/" : directory.record.path + "/") +
                              Name(r + 33, idLength, joliet);
                record.extent = extent;
                record.size = size;
                record.directory = isDirectory;
                std::memcpy(record.date, r + 18, 7);
                if (isDirectory) {
                    // A cap of 100000 directories stops a malformed image from growing the list
                    // without bound; returning skips the path tables too.
                    if (directories.size() > 100000) {
                        Problem(where + "too many directories");
                        return;
                    }
                    directories.push_back({record, directory.record.extent, identifier});
                } else {
                    // A zero-size file still needs a start inside the image.
                    if (uint64_t{extent} * kSector + size > mImage.size() ||
                        (size == 0 && uint64_t{extent} * kSector > mImage.size()))
                        Problem(at + "file lies beyond the image");
                    Use(extent, size, record.path);
                    hierarchy.files.push_back(record);
                }
            }
            ++index;
            position += length;
        }
        if (index < 2)
            Problem(where + "has no \".\" and \"..\"");
    }

    // The path tables: both byte orders, each directory once, in order.
    const uint32_t tableSize = hierarchy.pathTableSize;
    const uint8_t* l = SectorAt(hierarchy.lPathTable, tableSize, kind + "L path table");
    const uint8_t* m = SectorAt(hierarchy.mPathTable, tableSize, kind + "M path table");
    if (l == nullptr || m == nullptr)
        return;
    Use(hierarchy.lPathTable, tableSize, kind + "L path table");
    Use(hierarchy.mPathTable, tableSize, kind + "M path table");
    std::map<uint32_t, size_t> byExtent;
    for (size_t d = 0; d < directories.size(); ++d)
        byExtent.emplace(directories[d].record.extent, d);
    std::vector<uint32_t> extents; // of the records so far, by number - 1
    std::vector<bool> listed(directories.size());
    uint32_t previousParent = 0;
    std::string previousIdentifier;
    for (uint32_t position = 0; position < tableSize;) {
        const uint8_t* a = l + position;
        const uint8_t* b = m + position;
        const uint32_t idLength = a[0];
        // Records pad to even length: idLength 1 gives 10 bytes, 4 gives 12.
        const uint32_t recordLength = 8 + idLength + (idLength & 1);
        const std::string at = kind + "path table record " + std::to_string(extents.size() + 1) + ": ";
        if (idLength == 0 || position + recordLength > tableSize) {
            Problem(at + "bad length");
            return;
        }
        if (std::memcmp(a, b, 2) != 0 || Le32(a + 2) != Be32(b + 2) || Le16(a + 6) != Be16(b + 6) ||
            std::memcmp(a + 8, b + 8, idLength + (idLength & 1)) != 0)
            Problem(at + "L and M differ");
        const uint32_t extent = Le32(a + 2);
        const uint32_t parent = Le16(a + 6);
        const std::string identifier(reinterpret_cast<const char*>(a + 8), idLength);
        const uint32_t number = static_cast<uint32_t>(extents.size() + 1);
        // A parent must be an earlier record; only the root, number 1, may name itself.
        if (parent == 0 || parent > number || (number > 1 && parent == number))
            Problem(at + "parent number out of range");
        // The table must run by parent number, then by identifier within one parent.
        if (parent < previousParent || (parent == previousParent && identifier <= previousIdentifier))
            Problem(at + "out of order");
        previousParent = parent;
        previousIdentifier = identifier;
        const auto found = byExtent.find(extent);
        if (found == byExtent.end() || listed[found->second] || number > directories.size()) {
            Problem(at + "no directory, or one listed twice");
        } else {
            const Directory& directory = directories[found->second];
            listed[found->second] = true;
            directories[found->second].record.pathTableNumber = number;
            directories[found->second].record.parentNumber = parent;
            // Parent numbers are resolved through `extents` and matched to the parent found in the
            // directory walk.
            if (parent >= 1 && parent <= extents.size() && extents[parent - 1] != directory.parentExtent)
                Problem(at + "parent is not the directory's parent");
            if (identifier != directory.identifier)
                Problem(at + "identifier differs from the directory record");
        }
        extents.push_back(extent);
        position += recordLength;
    }
    for (size_t d = 0; d < directories.size(); ++d) {
        if (!listed[d])
            Problem(kind + "directory " + directories[d].record.path + " missing from the path table");
    }
    std::vector<IsoReadRecord> ordered(directories.size());
    for (const Directory& directory : directories)
        ordered[directory.record.pathTableNumber != 0 ? directory.record.pathTableNumber - 1 : 0] = directory.record;
    hierarchy.directories = std::move(ordered);
}

void Reader::CheckExtents(uint32_t sectors)
{
    // Sorting by start then length puts identical intervals side by side, so `unique` removes file
    // data shared by both hierarchies.
    std::sort(mUsed.begin(), mUsed.end(), [](const Interval& a, const Interval& b) {
        return a.start != b.start ? a.start < b.start : a.sectors < b.sectors;
    });
    // Both hierarchies share the file data: the same extent twice is one.
    mUsed.erase(std::unique(mUsed.begin(), mUsed.end(),
                            [](const Interval& a, const Interval& b) {
                                return a.start == b.start && a.sectors == b.sectors;
                            }),
                mUsed.end());
    for (size_t i = 0; i < mUsed.size(); ++i) {
        // E.g. start 30 with 5 sectors ends at 35, outside a 34-sector volume.
        if (mUsed[i].start + mUsed[i].sectors > sectors)
            Problem(mUsed[i].what + " ends outside the volume");
        // Neighbours are compared after sorting: [20, 23) and [22, 23) overlap because 23 > 22.
        if (i > 0 && mUsed[i - 1].start + mUsed[i - 1].sectors > mUsed[i].start)
            Problem(mUsed[i - 1].what + " overlaps " + mUsed[i].what);
    }
}

} // namespace

// Problems are appended, never cleared, and the returned volume holds whatever was read before a
// stop.
IsoReadVolume IsoReadImage(std::span<const uint8_t> image, std::vector<std::string>& problems)
{
    return Reader(image, problems).Read();
}

} // namespace Qvt::test
