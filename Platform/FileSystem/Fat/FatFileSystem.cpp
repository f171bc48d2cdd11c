#include "Platform/FileSystem/Fat/FatFileSystem.h"

#include "Platform/FileSystem/Fat/FatVolume.h"

namespace Qvt::Fs {
namespace {

// The view's interface over a mounted volume. The volume object lives on
// while a file opened through it is open.
class CFatFileSystem final : public IFileSystem {
public:
    explicit CFatFileSystem(std::shared_ptr<Fat::CFatVolume> volume) : m_volume(std::move(volume)) {}

    const char* TypeName() const override { return m_volume->TypeName(); }
    bool IsReadOnly() const override { return m_volume->IsReadOnly(); }
    std::string Label() const override { return m_volume->Label(); }
    uint32_t SerialNumber() const override { return m_volume->SerialNumber(); }
    int Space(SSpace& space) override { return m_volume->Space(space); }

    int Stat(const std::string& path, SFileAttributes& attributes) override
    {
        return m_volume->Stat(path, attributes);
    }
    int List(const std::string& path, std::vector<SFolderEntry>& entries) override
    {
        return m_volume->List(path, entries);
    }
    int Open(const std::string& path, bool write, std::unique_ptr<IOpenFile>& file) override
    {
        return m_volume->Open(path, write, file);
    }
    int Create(const std::string& path, std::unique_ptr<IOpenFile>& file) override
    {
        return m_volume->Create(path, file);
    }
    int Remove(const std::string& path) override { return m_volume->Remove(path); }
    int Rename(const std::string& from, const std::string& to) override { return m_volume->Rename(from, to); }
    int MakeFolder(const std::string& path) override { return m_volume->MakeFolder(path); }
    int RemoveFolder(const std::string& path) override { return m_volume->RemoveFolder(path); }
    int SetTimes(const std::string& path, const STime* modified, const STime* accessed) override
    {
        return m_volume->SetTimes(path, modified, accessed);
    }
    int SetAttributes(const std::string& path, bool readOnly, bool hidden, bool system) override
    {
        return m_volume->SetAttributes(path, readOnly, hidden, system);
    }
    int Flush() override { return m_volume->Flush(); }
    int Detach() override { return m_volume->Detach(); }

private:
    std::shared_ptr<Fat::CFatVolume> m_volume;
};

} // namespace

std::unique_ptr<IFileSystem> OpenFatFileSystem(std::shared_ptr<IVolume> volume, bool readOnly, int& error)
{
    error = 0;
    if (!volume) {
        error = ENODEV;
        return nullptr;
    }
    std::shared_ptr<Fat::CFatVolume> mounted;
    error = Fat::CFatVolume::Mount(std::move(volume), readOnly, mounted);
    if (error != 0) {
        return nullptr;
    }
    return std::make_unique<CFatFileSystem>(std::move(mounted));
}

} // namespace Qvt::Fs
