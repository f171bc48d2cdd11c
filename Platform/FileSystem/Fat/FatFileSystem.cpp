/*
 * Mounts a FAT volume and wraps it in an IFileSystem whose every call passes straight through to
 * the mounted CFatVolume, so all file system behaviour and error codes come from that volume.
 * OpenFatFileSystem checks that a volume was given, mounts it, and only when the mount succeeds
 * hands the mounted volume to the wrapper, which keeps it through a shared pointer.
 */
#include "Platform/FileSystem/Fat/FatFileSystem.h"

#include "Platform/FileSystem/Fat/FatVolume.h"

namespace Qvt::Fs {
namespace {

// The view's interface over a mounted volume. The volume object lives on
// while a file opened through it is open.
class CFatFileSystem final : public IFileSystem {
public:
    explicit CFatFileSystem(std::shared_ptr<Fat::CFatVolume> volume) : mVolume(std::move(volume)) {}

    const char* TypeName() const override { return mVolume->TypeName(); }
    bool IsReadOnly() const override { return mVolume->IsReadOnly(); }
    std::string Label() const override { return mVolume->Label(); }
    uint32_t SerialNumber() const override { return mVolume->SerialNumber(); }
    int Space(SSpace& space) override { return mVolume->Space(space); }

    int Stat(const std::string& path, SFileAttributes& attributes) override
    {
        return mVolume->Stat(path, attributes);
    }
    int List(const std::string& path, std::vector<SFolderEntry>& entries) override
    {
        return mVolume->List(path, entries);
    }
    int Open(const std::string& path, bool write, std::unique_ptr<IOpenFile>& file) override
    {
        return mVolume->Open(path, write, file);
    }
    int Create(const std::string& path, std::unique_ptr<IOpenFile>& file) override
    {
        return mVolume->Create(path, file);
    }
    int Remove(const std::string& path) override { return mVolume->Remove(path); }
    int Rename(const std::string& from, const std::string& to) override { return mVolume->Rename(from, to); }
    int MakeFolder(const std::string& path) override { return mVolume->MakeFolder(path); }
    int RemoveFolder(const std::string& path) override { return mVolume->RemoveFolder(path); }
    int SetTimes(const std::string& path, const STime* modified, const STime* accessed) override
    {
        return mVolume->SetTimes(path, modified, accessed);
    }
    int SetAttributes(const std::string& path, bool readOnly, bool hidden, bool system) override
    {
        return mVolume->SetAttributes(path, readOnly, hidden, system);
    }
    int Flush() override { return mVolume->Flush(); }
    int Detach() override { return mVolume->Detach(); }

private:
    // Shared ownership of the mounted volume; the wrapper adds no state of its own, so every
    // answer it gives comes from this object.
    std::shared_ptr<Fat::CFatVolume> mVolume;
};

} // namespace

std::unique_ptr<IFileSystem> OpenFatFileSystem(std::shared_ptr<IVolume> volume, bool readOnly, int& error)
{
    // Cleared first so that the success path returns with error 0.
    error = 0;
    if (!volume) {
        // A null volume reports ENODEV, the same code a non-FAT boot sector gets, and nothing is
        // mounted.
        error = ENODEV;
        return nullptr;
    }
    std::shared_ptr<Fat::CFatVolume> mounted;
    // Mount's code is passed to the caller unchanged; on any nonzero code the wrapper is never
    // built and null is returned.
    error = Fat::CFatVolume::Mount(std::move(volume), readOnly, mounted);
    if (error != 0) {
        return nullptr;
    }
    return std::make_unique<CFatFileSystem>(std::move(mounted));
}

} // namespace Qvt::Fs
