// Random volume bytes mounted as FAT and walked: every folder listed, every
// file read, then a few writes on the same volume. Nothing crashes, hangs
// or touches a sector past the volume (the memory volume traps on it).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/FileSystem/Fat/FatFileSystem.h"
#include "fuzz/FatMemoryVolume.h"

namespace {

constexpr size_t kMaxVolumeBytes = 64 * 1024;

// Lists `path` and what lies below it, a few levels deep; reads each file.
void Walk(Qvt::Fs::IFileSystem& fs, const std::string& path, int depth, size_t& budget)
{
    std::vector<Qvt::Fs::SFolderEntry> entries;
    if (depth > 6 || budget == 0 || fs.List(path, entries) != 0) {
        return;
    }
    for (const auto& entry : entries) {
        if (budget == 0) {
            return;
        }
        --budget;
        const std::string child = (path == "/" ? "/" : path + "/") + entry.name;
        Qvt::Fs::SFileAttributes a;
        (void)fs.Stat(child, a);
        if (entry.attributes.folder) {
            Walk(fs, child, depth + 1, budget);
            continue;
        }
        std::unique_ptr<Qvt::Fs::IOpenFile> f;
        if (fs.Open(child, false, f) != 0) {
            continue;
        }
        std::vector<uint8_t> buffer(8192);
        size_t done = 0;
        for (uint64_t at = 0; at < kMaxVolumeBytes && f->Read(at, buffer.data(), buffer.size(), done) == 0 && done != 0;
             at += done) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxVolumeBytes) {
        return 0;
    }
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize(std::max<size_t>(1024, (size + 511) / 512 * 512), 0);
    auto volume = std::make_shared<qvt_fuzz::CMemoryVolume>(std::move(bytes));
    int error = 0;
    auto fs = Qvt::Fs::OpenFatFileSystem(volume, false, error);
    if (!fs) {
        return 0;
    }
    Qvt::Fs::SSpace space;
    (void)fs->Space(space);
    size_t budget = 400;
    Walk(*fs, "/", 0, budget);

    std::unique_ptr<Qvt::Fs::IOpenFile> f;
    if (fs->Create("/新文件.txt", f) == 0) {
        size_t done = 0;
        (void)f->Write(3000, data, std::min<size_t>(size, 5000), done);
        (void)f->Truncate(700);
    }
    f.reset();
    (void)fs->MakeFolder("/资料");
    (void)fs->Rename("/新文件.txt", "/资料/报告.txt");
    std::vector<Qvt::Fs::SFolderEntry> entries;
    if (fs->List("/", entries) == 0 && !entries.empty()) {
        const std::string first = "/" + entries.front().name;
        (void)fs->Rename(first, "/资料/moved");
        (void)fs->Remove("/资料/moved");
        (void)fs->RemoveFolder("/资料/moved");
    }
    (void)fs->Detach();
    return 0;
}
