// Random sequences of operations on a small blank FAT12 volume, each byte of
// the input choosing an operation and its arguments. What the library wrote
// must mount again with the same free space, and every file must read
// whole; nothing crashes or touches a sector past the volume.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/FileSystem/Fat/FatFileSystem.h"
#include "fuzz/FatMemoryVolume.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

// 128 sectors: one reserved, two FATs of one sector, a root folder of 32
// entries (two sectors), 123 clusters of one sector.
std::vector<uint8_t> BlankVolume()
{
    std::vector<uint8_t> v(128 * 512, 0);
    const uint8_t boot[] = {0xEB, 0x3C, 0x90, 'm', 'k', 'f', 's', '.', 'f', 'a', 't', 0x00, 0x02, 1, 1, 0, 2,
                            32, 0, 128, 0, 0xF8, 1, 0, 32, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0x29,
                            0x78, 0x56, 0x34, 0x12};
    std::memcpy(v.data(), boot, sizeof boot);
    std::memcpy(&v[43], "NO NAME    FAT12   ", 19);
    v[510] = 0x55;
    v[511] = 0xAA;
    for (size_t fat : {512u, 1024u}) {
        v[fat] = 0xF8;
        v[fat + 1] = 0xFF;
        v[fat + 2] = 0xFF;
    }
    return v;
}

const char* const kPaths[] = {
    "/a.txt", "/报告.doc", "/Long Name File.bin", "/资料", "/资料/表.txt", "/资料/sub", "/资料/sub/x", "/誠",
};
constexpr size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

void ReadAll(Qvt::Fs::IFileSystem& fs, const std::string& path, int depth)
{
    std::vector<Qvt::Fs::SFolderEntry> entries;
    Check(fs.List(path, entries) == 0);
    for (const auto& e : entries) {
        const std::string child = (path == "/" ? "/" : path + "/") + e.name;
        if (e.attributes.folder) {
            Check(depth < 8);
            ReadAll(fs, child, depth + 1);
            continue;
        }
        std::unique_ptr<Qvt::Fs::IOpenFile> f;
        Check(fs.Open(child, false, f) == 0);
        std::vector<uint8_t> buffer(e.attributes.size + 1);
        size_t done = 0;
        Check(f->Read(0, buffer.data(), buffer.size(), done) == 0 && done == e.attributes.size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto volume = std::make_shared<qvt_fuzz::CMemoryVolume>(BlankVolume());
    int error = 0;
    auto fs = Qvt::Fs::OpenFatFileSystem(volume, false, error);
    Check(fs != nullptr);
    std::unique_ptr<Qvt::Fs::IOpenFile> held[2];
    static const std::vector<uint8_t> payload(256 * 23, 0x5A);
    for (size_t i = 0; i + 2 < size && i < 450; i += 3) {
        const uint8_t op = data[i] % 12;
        const std::string path = kPaths[data[i + 1] % kPathCount];
        const std::string other = kPaths[data[i + 2] % kPathCount];
        const uint64_t amount = uint64_t(data[i + 2]) * 23;
        std::unique_ptr<Qvt::Fs::IOpenFile> f;
        size_t done = 0;
        switch (op) {
        case 0: (void)fs->Create(path, f); break;
        case 1:
            if (fs->Open(path, true, f) == 0) {
                (void)f->Write(amount % 9000, payload.data(), size_t(amount), done);
            }
            break;
        case 2:
            if (fs->Open(path, true, f) == 0) {
                (void)f->Truncate(amount);
            }
            break;
        case 3: (void)fs->Rename(path, other); break;
        case 4: (void)fs->Remove(path); break;
        case 5: (void)fs->MakeFolder(path); break;
        case 6: (void)fs->RemoveFolder(path); break;
        case 7: (void)fs->Flush(); break;
        case 8: (void)fs->Open(path, true, held[data[i + 2] & 1]); break;
        case 9:
            if (held[data[i + 2] & 1]) {
                (void)held[data[i + 2] & 1]->Write(amount, payload.data(), 2000, done);
            }
            break;
        case 10: held[data[i + 2] & 1].reset(); break;
        default: (void)fs->SetAttributes(path, (data[i + 2] & 1) != 0, (data[i + 2] & 2) != 0, false); break;
        }
    }
    held[0].reset();
    held[1].reset();
    Qvt::Fs::SSpace before;
    Check(fs->Space(before) == 0);
    Check(fs->Detach() == 0);
    fs.reset();

    // The volume as written: it mounts, counts the same free clusters, and
    // every file reads whole.
    auto again = std::make_shared<qvt_fuzz::CMemoryVolume>(volume->Bytes());
    fs = Qvt::Fs::OpenFatFileSystem(again, true, error);
    Check(fs != nullptr);
    Qvt::Fs::SSpace after;
    Check(fs->Space(after) == 0 && after.freeBlocks == before.freeBlocks);
    ReadAll(*fs, "/", 0);
    return 0;
}
