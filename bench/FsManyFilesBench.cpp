// Many small files through the self-decrypting archive: 10 000 files of
// 0.5 to 4 KiB of text in 100 folders (200 files in 4 folders in the brief
// run of bench/SmallRun.h), their names in Chinese, on the disk's own file
// system (the temporary folder), beside the usual tools over the same files,
// taking turns (bench/AgainstFloor.h; the counter "ratio" is the tools' time
// over ours, goal 1.0 or more for both).
//
// Packing: the builder's work under its progress dialog (what the dialog
// runs once its first tick comes) from the files into an archive, beside
// tar -c | gzip -6 | openssl enc -aes-256-ecb of the folder.
//
// Extracting: the self-extracting program's work under its progress dialog
// (without its closing pause) from the archive into an empty folder, beside
// openssl enc -d | gzip -dc | tar -x of the tools' archive. The folder a
// turn writes into is emptied before it, untimed.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "QvtFsDLL/FsProgressForm.h"
#include "QvtFsStub/ExtractDialogs.h"
#include "QvtFsStub/Extractor.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/RandomPool.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Compress/tests/CompressTestData.h"
#include "Shared/FsArchive/FSImage.h"
#include "Shared/FsArchive/FSPacedProgress.h"
#include "Shared/FsArchive/FileStream.h"
#include "bench/AgainstFloor.h"
#include "bench/ExtractHostNoPause.h"
#include "bench/SmallRun.h"

namespace {

using namespace Qvt;
namespace fs = std::filesystem;

constexpr char kPassphrase[] = "bench";
constexpr uint32_t kFolderAttribute = 0x10;
constexpr uint32_t kDateTime = (46u << 25) | (3u << 21) | (14u << 16) | (15u << 11) | (9u << 5) | 13u;

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

std::string WindowsPath(const fs::path& host)
{
    std::string path;
    Require(Text::WindowsPathFromHost(host.string(), path).IsntError());
    return path;
}

std::string Cp936(const std::string& utf8)
{
    std::string cp936;
    Require(Text::Cp936FromUtf8(utf8, cp936).IsntError());
    return cp936;
}

void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "fs_many_files";
    static char* argv[] = {name, nullptr};
    static const QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    static_cast<void>(application);
}

class CDialogProgress final : public IFSProgress {
public:
    explicit CDialogProgress(TfrmFsProgress& dialog) : mDialog(dialog) {}
    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t member, uint32_t overall) override
    {
        return mDialog.UpdateProgress(flags, text, member, overall);
    }

private:
    TfrmFsProgress& mDialog;
};

// The files, the image listing them, both archives and the folders the
// extractions write into, made once per process in a scratch folder.
struct SFiles {
    SFiles()
    {
        Require(CCommonImpFactoryWin32::CreateInstance().IsntError());
        Require(CCipherFactory::CreateInstance().IsntError());
        Require(CCompressFactory::CreateInstance().IsntError());
        std::string pattern = (fs::temp_directory_path() / "qvt-fs-many-XXXXXX").string();
        Require(::mkdtemp(pattern.data()) != nullptr);
        root = pattern;
        fs::create_directories(root / "source");
        const int folders = bench::SmallRun() ? 4 : 100;
        const int perFolder = bench::SmallRun() ? 50 : 100;
        const std::vector<uint8_t> text = test::TextBytes(1 << 20, 11);
        size_t at = 0;
        for (int f = 0; f < folders; ++f) {
            char folder[32];
            std::snprintf(folder, sizeof folder, "报告_%02d", f);
            fs::create_directories(root / "source" / folder);
            Require(image.AddMember(Cp936(folder).c_str(), "", kDateTime, kFolderAttribute).IsntError());
            for (int i = 0; i < perFolder; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "资料_%03d.txt", i);
                const size_t size = 512 + (static_cast<size_t>(f) * 7919 + static_cast<size_t>(i) * 104729) % 3585;
                if (at + size > text.size())
                    at = 0;
                const fs::path file = root / "source" / folder / name;
                std::ofstream(file, std::ios::binary)
                    .write(reinterpret_cast<const char*>(text.data() + at), static_cast<std::streamsize>(size));
                at += size;
                bytes += size;
                const std::string member = std::string(folder) + "\\" + name;
                Require(image.AddMember(Cp936(member).c_str(), WindowsPath(file).c_str(), kDateTime, 0x20)
                            .IsntError());
            }
        }
        EnsureApplication();
        Require(Pack());
        Require(PeerPack());
    }
    ~SFiles() { fs::remove_all(root); }

    bool Pack()
    {
        CFileStream output;
        if (output.Open(WindowsPath(root / "ours.qfs").c_str(), CFILE_CREATE_ALWAYS).IsError())
            return false;
        TfrmFsProgress dialog;
        CDialogProgress forwarder(dialog);
        // Reports reach the dialog at the builder's pace.
        CFSPacedProgress progress(forwarder);
        const CQvtGlobalRandomPool pool;
        return image.PackArchive(output, FS_LAYOUT_STANDALONE, false, 1, 3, AES_ALGORITHM, 2, pool, progress)
                   .IsntError() &&
               output.Close().IsntError();
    }
    bool PeerPack() const
    {
        return std::system(("tar -c -C '" + (root / "source").string() + "' . | gzip -6 | openssl enc -aes-256-ecb -K " +
                            std::string(64, '5') + " > '" + (root / "peer.tar.gz.enc").string() + "'")
                               .c_str()) == 0;
    }

    bool Extract()
    {
        CFileStream file;
        if (file.Open(WindowsPath(root / "ours.qfs").c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE).IsError())
            return false;
        CFSImage archive(kPassphrase);
        if (archive.Open(file, FS_LAYOUT_STANDALONE).IsError())
            return false;
        CDialogExtractQuestions questions;
        bench::CExtractHostNoPause host;
        ::CallbackContext context;
        if (Text::WindowsPathFromHost((root / "ours").string(), context.targetFolder).IsError() ||
            context.target.Open((root / "ours").string()).IsError())
            return false;
        context.image = &archive;
        context.ownFile = &file;
        context.questions = &questions;
        context.host = &host;
        return ExtractAllCallback(&context).IsntError();
    }
    bool PeerExtract() const
    {
        return std::system(("openssl enc -d -aes-256-ecb -K " + std::string(64, '5') + " < '" +
                            (root / "peer.tar.gz.enc").string() + "' | gzip -dc | tar -x -C '" +
                            (root / "peer").string() + "'")
                               .c_str()) == 0;
    }
    // Empties the folder an extraction writes into.
    void EmptyTarget(const char* name) const
    {
        fs::remove_all(root / name);
        fs::create_directories(root / name);
    }
    // The count and bytes of the files below `name`.
    std::pair<uint64_t, uint64_t> Contents(const char* name) const
    {
        std::pair<uint64_t, uint64_t> contents{};
        for (const auto& entry : fs::recursive_directory_iterator(root / name)) {
            if (entry.is_regular_file()) {
                ++contents.first;
                contents.second += entry.file_size();
            }
        }
        return contents;
    }

    fs::path root;
    CFSImage image{kPassphrase};
    uint64_t bytes = 0;
};

SFiles& Files()
{
    static SFiles files;
    return files;
}

void BM_PackManyFiles(benchmark::State& state)
{
    SFiles& files = Files();
    bench::AgainstFloor(
        state, files.bytes, [&](uint64_t) { return files.Pack(); }, [&](uint64_t) { return files.PeerPack(); });
}
BENCHMARK(BM_PackManyFiles)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ExtractManyFiles(benchmark::State& state)
{
    // As the self-extracting program does before it starts.
    HoldTimeZone();
    SFiles& files = Files();
    bench::AgainstFloor(
        state, files.bytes, [&](uint64_t) { return files.Extract(); }, [&](uint64_t) { return files.PeerExtract(); },
        [&](bool pathTurn) { files.EmptyTarget(pathTurn ? "ours" : "peer"); });
    if (files.Contents("ours") != files.Contents("source"))
        state.SkipWithError("the files did not all come out whole");
}
BENCHMARK(BM_ExtractManyFiles)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
