// fsck.fat (4.2) reads a short name byte by byte, so a code page 936
// character whose trail byte is 0x5C (誠, 乗, 俓) looks to it like a
// backslash: beyond "Bad short file name" it then misreads the folders under
// such a name and reports damage that is not there. What it judges instead
// is a copy of the volume in which every such trail byte is another byte,
// with the long-name checksums made again to match. The copy is found by a
// walk of the FAT of this file's own, independent of the library it checks.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace Qvt::test::fat {

namespace fsckcopy {

inline uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

// The checksum a long-name entry keeps of its short name.
inline uint8_t ShortNameChecksum(const uint8_t* name)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// The positions of the 0x5C trail bytes of an 11-byte short name (a double
// byte character never spans the base name and the extension).
inline std::vector<int> BackslashTrails(const uint8_t* name)
{
    std::vector<int> trails;
    for (const auto& [from, to] : {std::pair{0, 8}, std::pair{8, 11}}) {
        for (int i = from; i < to; ++i) {
            const uint8_t b = (i == 0 && name[0] == 0x05) ? 0xE5 : name[i];
            if (b < 0x81 || b > 0xFE || i + 1 >= to)
                continue;
            if (name[i + 1] == 0x5C)
                trails.push_back(i + 1);
            ++i; // the trail byte
        }
    }
    return trails;
}

class CWalk {
public:
    explicit CWalk(std::vector<uint8_t>& bytes) : mBytes(bytes) {}

    // False when the boot sector is not one this walk reads.
    bool Run()
    {
        if (mBytes.size() < 512)
            return false;
        mSectorBytes = Le16(mBytes, 11);
        mClusterSectors = mBytes[13];
        const uint32_t reserved = Le16(mBytes, 14);
        const uint32_t fats = mBytes[16];
        const uint32_t rootEntries = Le16(mBytes, 17);
        const uint32_t total = Le16(mBytes, 19) != 0 ? Le16(mBytes, 19) : Le32(mBytes, 32);
        const uint32_t fatSectors = Le16(mBytes, 22) != 0 ? Le16(mBytes, 22) : Le32(mBytes, 36);
        if (mSectorBytes == 0 || mClusterSectors == 0 || fats == 0)
            return false;
        const uint32_t rootSectors = (rootEntries * 32 + mSectorBytes - 1) / mSectorBytes;
        mFatStart = uint64_t{reserved} * mSectorBytes;
        const uint64_t rootStart = (reserved + uint64_t{fats} * fatSectors) * mSectorBytes;
        mDataStart = rootStart + uint64_t{rootSectors} * mSectorBytes;
        const uint64_t dataSectors = total - (mDataStart / mSectorBytes);
        mClusters = static_cast<uint32_t>(dataSectors / mClusterSectors);
        mBits = mClusters < 4085 ? 12 : mClusters < 65525 ? 16 : 32;
        if (mBits == 32) {
            Directory(Chain(Le32(mBytes, 44)));
        } else {
            std::vector<size_t> root;
            for (uint32_t i = 0; i < rootEntries; ++i)
                root.push_back(rootStart + 32 * size_t{i});
            Directory(root);
        }
        return true;
    }

    bool Changed() const { return mChanged; }

private:
    uint32_t Next(uint32_t cluster) const
    {
        if (mBits == 12) {
            const size_t at = mFatStart + cluster * 3 / 2;
            const uint32_t pair = Le16(mBytes, at);
            return (cluster & 1) ? pair >> 4 : pair & 0xFFF;
        }
        if (mBits == 16)
            return Le16(mBytes, mFatStart + 2 * size_t{cluster});
        return Le32(mBytes, mFatStart + 4 * size_t{cluster}) & 0x0FFFFFFF;
    }

    // The offsets of the 32-byte entries of the directory that starts at
    // `first`: its chain followed once, a cluster seen before ending it.
    std::vector<size_t> Chain(uint32_t first)
    {
        std::vector<size_t> entries;
        const size_t clusterBytes = size_t{mSectorBytes} * mClusterSectors;
        for (uint32_t cluster = first; cluster >= 2 && cluster < mClusters + 2; cluster = Next(cluster)) {
            if (!mSeen.insert(cluster).second)
                break;
            const size_t start = mDataStart + (cluster - 2) * clusterBytes;
            if (start + clusterBytes > mBytes.size())
                break;
            for (size_t at = 0; at < clusterBytes; at += 32)
                entries.push_back(start + at);
        }
        return entries;
    }

    void Directory(const std::vector<size_t>& entries)
    {
        std::set<std::string> names;
        for (const size_t at : entries) {
            if (mBytes[at] == 0x00)
                break;
            names.emplace(reinterpret_cast<const char*>(&mBytes[at]), 11);
        }
        std::vector<uint32_t> folders;
        size_t longRun = 0; // long-name entries right before this one
        for (size_t i = 0; i < entries.size(); ++i) {
            uint8_t* entry = &mBytes[entries[i]];
            if (entry[0] == 0x00)
                break;
            if (entry[0] == 0xE5) {
                longRun = 0;
                continue;
            }
            if (entry[11] == 0x0F) {
                ++longRun;
                continue;
            }
            const std::vector<int> trails = BackslashTrails(entry);
            if (!trails.empty())
                Replace(entry, trails, names, entries, i, longRun);
            longRun = 0;
            const bool dot = entry[0] == '.';
            if ((entry[11] & 0x10) != 0 && (entry[11] & 0x08) == 0 && !dot) {
                uint32_t cluster = Le16(mBytes, entries[i] + 26);
                if (mBits == 32)
                    cluster |= Le16(mBytes, entries[i] + 20) << 16;
                folders.push_back(cluster);
            }
        }
        for (const uint32_t cluster : folders)
            Directory(Chain(cluster));
    }

    // Gives each 0x5C trail byte another value that makes no name of the
    // folder twice, and the long name before it the new checksum.
    void Replace(uint8_t* entry, const std::vector<int>& trails, std::set<std::string>& names,
                 const std::vector<size_t>& entries, size_t index, size_t longRun)
    {
        names.erase(std::string(reinterpret_cast<const char*>(entry), 11));
        for (const uint8_t candidate : {0x5F, 0x7E, 0x60, 0x5E, 0x5B, 0x5D}) {
            for (const int at : trails)
                entry[at] = candidate;
            if (names.emplace(reinterpret_cast<const char*>(entry), 11).second)
                break;
        }
        const uint8_t sum = ShortNameChecksum(entry);
        for (size_t k = 1; k <= longRun; ++k)
            mBytes[entries[index - k] + 13] = sum;
        mChanged = true;
    }

    std::vector<uint8_t>& mBytes;
    uint32_t mSectorBytes = 0;
    uint32_t mClusterSectors = 0;
    uint64_t mFatStart = 0;
    uint64_t mDataStart = 0;
    uint32_t mClusters = 0;
    int mBits = 0;
    std::set<uint32_t> mSeen;
    bool mChanged = false;
};

} // namespace fsckcopy

// The volume fsck.fat is to judge for `image`: `image` itself when no short
// name on it has a 0x5C trail byte, else a copy beside it (".fsck") in which
// none has.
inline std::string FsckCopy(const std::string& image)
{
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fsckcopy::CWalk walk(bytes);
    if (!walk.Run() || !walk.Changed())
        return image;
    const std::string copy = image + ".fsck";
    std::ofstream(copy, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return copy;
}

} // namespace Qvt::test::fat
