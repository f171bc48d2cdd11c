// What packing and extracting a member cost, in MB/s of the member's
// uncompressed bytes (32 MiB, text-like and random; 1 MiB in the brief run
// of bench/SmallRun.h).
//
// Packing: PackMemberData from a source file through the cipher stream into
// an output file, both in the page cache, beside zlib's deflate alone on the
// same bytes in memory and beside deflate, AES-256 in ECB (the system's own)
// and CRC-32 in memory, the work it cannot avoid.
//
// Extracting: ExtractMember from an archive file in the page cache into a
// stream that discards, beside zlib's inflate alone in memory and beside
// AES-256 ECB decryption, inflate and CRC-32 in memory.
//
// Goal for both: at most about 10% above the in-memory work it cannot avoid.
//
// Extracting into files: ExtractAllCallback, the self-extracting program's
// work, writing the member into a folder on tmpfs (with its date), beside
// ExtractMember into the discarding stream (goal: within about 10%) and
// beside openssl enc -d -aes-256-ecb | gzip -dc | tar -x of the same file
// into tmpfs (goal: at most twice its wall time).
//
// Building a whole archive: BuildArchive, the work behind the library's
// export, under its progress dialog on the offscreen platform, from the
// source file into a stand-alone archive in the page cache. Goals: at most
// 5% above PackMemberData alone (the dialog's first tick comes 200 ms after
// it shows, by design), and at most twice the wall time of
// tar -c | gzip -6 | openssl enc -aes-256-ecb on the same file.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <QApplication>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Text/WindowsPath.h"
#include "QvtFsDLL/FsArchiveBuild.h"
#include "QvtFsDLL/FsProgressForm.h"
#include "QvtFsStub/ExtractDialogs.h"
#include "QvtFsStub/Extractor.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Compress/tests/CompressTestData.h"
#include "Shared/FsArchive/CipherStream.h"
#include "Shared/FsArchive/FSArchiveKey.h"
#include "Shared/FsArchive/FSImage.h"
#include "Shared/FsArchive/FSLayout.h"
#include "Shared/FsArchive/FSMemberData.h"
#include "Shared/FsArchive/FileStream.h"
#include "Shared/Utility/CRCalcUtility.h"
#include "bench/ExtractHostNoPause.h"
#include "bench/SmallRun.h"

namespace {

using namespace Qvt;
namespace fs = std::filesystem;

const size_t kSourceSize = bench::SmallRun() ? 1u << 20 : 32u << 20;
constexpr uint32_t kPiece = FS_DATA_PIECE_SIZE;

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

const std::vector<uint8_t>& Source(bool text)
{
    static const std::vector<uint8_t> textBytes = test::TextBytes(kSourceSize, 7);
    static const std::vector<uint8_t> randomBytes = test::RandomBytes(kSourceSize, 8);
    return text ? textBytes : randomBytes;
}

// The factories, a scratch folder and the archive key, once per process.
struct Environment {
    Environment()
    {
        Require(CCommonImpFactoryWin32::CreateInstance().IsntError());
        Require(CCipherFactory::CreateInstance().IsntError());
        Require(CCompressFactory::CreateInstance().IsntError());
        std::string pattern = (fs::temp_directory_path() / "qvt-fs-archive-bench-XXXXXX").string();
        Require(::mkdtemp(pattern.data()) != nullptr);
        folder = pattern;
        Require(context.Init(AES_ALGORITHM, ECB_MODE).IsntError());
        uint8_t key[128] = {};
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<uint8_t>(i * 7 + 1);
        const uint8_t iv[16] = {};
        Require(context.AttachKey(key, iv).IsntError());
    }
    ~Environment() { fs::remove_all(folder); }

    std::string WindowsPath(const std::string& name) const
    {
        std::string path;
        Require(Text::WindowsPathFromHost((folder / name).string(), path).IsntError());
        return path;
    }

    fs::path folder;
    CCipherContext context;
};

Environment& Env()
{
    static Environment environment;
    return environment;
}

class NoProgress : public IFSProgress {
public:
    CErrorState UpdateProgress(uint32_t, const char*, uint32_t, uint32_t) override { return {}; }
};

void SetThroughput(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSourceSize));
}

// The source as a file in the scratch folder, written once per process;
// its name there.
const std::string& SourceFile(bool text)
{
    static const auto write = [](bool text) {
        const std::string name = text ? "text" : "random";
        const auto& bytes = Source(text);
        std::ofstream(Env().folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return name;
    };
    static const std::string textName = write(true);
    static const std::string randomName = write(false);
    return text ? textName : randomName;
}

void BM_PackMemberData(benchmark::State& state)
{
    Environment& env = Env();
    const std::string& sourceName = SourceFile(state.range(0) != 0);
    CFileStream source;
    Require(source.Open(env.WindowsPath(sourceName).c_str(), CFILE_READ_ONLY).IsntError());
    auto* output = new CFileStream;
    Require(output->Open(env.WindowsPath("archive").c_str(), CFILE_CREATE_ALWAYS).IsntError());
    CCipherStream cipher;
    Require(cipher.Init(env.context).IsntError());
    cipher.Attach(output);
    CCompressContext compress(1, 3, true);
    Require(compress.IsntError());
    CFSMemberHeader member;
    Require(member.Init("member", 0, 0x20).IsntError());
    NoProgress progress;

    for (auto _ : state) {
        source.SetPosition(0);
        // The data starts where a member header would end, off the sector.
        cipher.SetPosition(1000);
        Require(PackMemberData(member, compress, source, cipher, progress).IsntError());
    }
    state.counters["ratio"] = static_cast<double>(member.GetStoredSize()) / kSourceSize;
    SetThroughput(state);
}
BENCHMARK(BM_PackMemberData)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// deflate over the source in 64 KiB pieces; `each` sees every output block.
template <typename Each>
void Deflate(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, Each each)
{
    z_stream stream{};
    Require(deflateInit(&stream, Z_DEFAULT_COMPRESSION) == Z_OK);
    size_t offset = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (stream.avail_in == 0 && offset < input.size()) {
            const size_t piece = std::min<size_t>(kPiece, input.size() - offset);
            stream.next_in = input.data() + offset;
            stream.avail_in = static_cast<uInt>(piece);
            offset += piece;
        }
        stream.next_out = output.data();
        stream.avail_out = kPiece;
        result = deflate(&stream, offset == input.size() ? Z_FINISH : Z_NO_FLUSH);
        Require(result == Z_OK || result == Z_STREAM_END);
        each(kPiece - stream.avail_out);
    }
    deflateEnd(&stream);
}

void BM_Deflate(benchmark::State& state)
{
    const auto& input = Source(state.range(0) != 0);
    std::vector<uint8_t> output(kPiece);
    for (auto _ : state)
        Deflate(input, output, [](uint32_t) {});
    SetThroughput(state);
}
BENCHMARK(BM_Deflate)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_DeflateAesCrc(benchmark::State& state)
{
    Environment& env = Env();
    const auto& input = Source(state.range(0) != 0);
    std::vector<uint8_t> output(kPiece);
    std::vector<uint8_t> encrypted(kPiece);
    for (auto _ : state) {
        CCRC32 crc;
        for (size_t offset = 0; offset < input.size(); offset += kPiece)
            crc.Update(input.data() + offset, std::min<size_t>(kPiece, input.size() - offset));
        uint64_t sector = 0;
        Deflate(input, output, [&](uint32_t produced) {
            const uint32_t sectors = (produced + 511) / 512;
            Require(env.context.EncryptSectors(sector, 512, encrypted.data(), output.data(), sectors).IsntError());
            sector += sectors;
        });
        benchmark::DoNotOptimize(crc.Value());
        benchmark::DoNotOptimize(encrypted.data());
    }
    SetThroughput(state);
}
BENCHMARK(BM_DeflateAesCrc)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Building a whole archive.

constexpr char kPassphrase[] = "bench";

// The offscreen application the progress dialog needs, made once.
void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "fs_archive";
    static char* argv[] = {name, nullptr};
    static const QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    static_cast<void>(application);
}

void BM_BuildFsArchive(benchmark::State& state)
{
    Environment& env = Env();
    EnsureApplication();
    const std::string& sourceName = SourceFile(state.range(0) != 0);
    CFSImage image(kPassphrase);
    Require(image.AddMember("member", env.WindowsPath(sourceName).c_str(), 0, 0x20).IsntError());
    const std::string target = env.WindowsPath("built.qfs");
    for (auto _ : state)
        Require(BuildArchive(&image, target.c_str(), false, 0).IsntError());
    SetThroughput(state);
}
BENCHMARK(BM_BuildFsArchive)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: an archive of the same file made by the usual tools.
void BM_TarGzipOpenssl(benchmark::State& state)
{
    Environment& env = Env();
    const std::string& sourceName = SourceFile(state.range(0) != 0);
    const std::string command = "tar -c -C '" + env.folder.string() + "' " + sourceName +
                                " | gzip -6 | openssl enc -aes-256-ecb -K " + std::string(64, '5') + " > '" +
                                (env.folder / "peer.tar.gz.enc").string() + "'";
    for (auto _ : state)
        Require(std::system(command.c_str()) == 0);
    SetThroughput(state);
}
BENCHMARK(BM_TarGzipOpenssl)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Extracting.

// Writes nothing anywhere: only the position moves.
class CDiscardStream : public CStream {
public:
    CErrorState Read(uint32_t, void*, uint32_t&) override { return CErrorState(eQvtError_InvalidArgument); }
    CErrorState Write(uint32_t count, const void*) override
    {
        mPosition += count;
        return {};
    }
    CErrorState Flush() override { return {}; }
};

// A stand-alone archive holding the source as its one member, written once
// per process from the archive library's pieces in the builder's order.
const std::string& ArchiveName(bool text)
{
    static const auto build = [](bool text) {
        Environment& env = Env();
        const std::string name = text ? "text.qfs" : "random.qfs";
        const std::string sourceName = name + ".source";
        const auto& bytes = Source(text);
        std::ofstream(env.folder / sourceName, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

        CQvtGlobalRandomPool pool;
        CFSMainHeader mainHeader;
        CFSMainHeaderEx extended;
        Require(InitMainHeader(mainHeader, AES_ALGORITHM, 2, pool, kPassphrase).IsntError());
        Require(InitMainHeaderEx(extended, 1, 3).IsntError());
        CCipherContext context;
        Require(OpenArchiveKey(mainHeader, kPassphrase, context).IsntError());
        CCipherStream cipher;
        Require(cipher.Init(context).IsntError());
        auto* output = new CFileStream;
        Require(output->Open(env.WindowsPath(name).c_str(), CFILE_CREATE_ALWAYS).IsntError());
        const std::vector<uint8_t> filler(FS_FILLER_SIZE, 0);
        Require(output->Write(FS_FILLER_SIZE, filler.data()).IsntError());
        cipher.Attach(output);

        const uint64_t extendedAt = PlaceFSArchive(FS_LAYOUT_STANDALONE, 0, FS_FILLER_SIZE).extendedHeader;
        const uint64_t memberAt = extendedAt + CFSMainHeaderEx::kLength;
        extended.SetLink(memberAt);
        Require(extended.Write(cipher, extendedAt).IsntError());
        CFSMemberHeader member;
        Require(member.Init("member", 0, 0x20).IsntError());
        Require(member.Write(cipher, memberAt).IsntError());
        CFileStream source;
        Require(source.Open(env.WindowsPath(sourceName).c_str(), CFILE_READ_ONLY).IsntError());
        CCompressContext compress(1, 3, true);
        NoProgress progress;
        Require(compress.IsntError() && PackMemberData(member, compress, source, cipher, progress).IsntError());
        Require(member.Write(cipher, memberAt).IsntError());
        Require(cipher.Flush().IsntError());
        output = static_cast<CFileStream*>(cipher.Detach());
        mainHeader.SetLink(extendedAt);
        Require(mainHeader.Write(*output, 0).IsntError());
        Require(output->Close().IsntError());
        delete output;
        return name;
    };
    static const std::string textName = build(true);
    static const std::string randomName = build(false);
    return text ? textName : randomName;
}

void BM_ExtractMember(benchmark::State& state)
{
    Environment& env = Env();
    const std::string& name = ArchiveName(state.range(0) != 0);
    CFileStream file;
    Require(file.Open(env.WindowsPath(name).c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE).IsntError());
    CFSImage image(kPassphrase);
    Require(image.Open(file, FS_LAYOUT_STANDALONE).IsntError() && image.GetMemberCount() == 1);
    const SMemberInfo& member = *image.NextMember(nullptr);
    NoProgress progress;
    for (auto _ : state) {
        CDiscardStream output;
        Require(image.ExtractMember(file, member, output, progress).IsntError());
    }
    state.counters["ratio"] = static_cast<double>(member.mHeader.GetStoredSize()) / kSourceSize;
    SetThroughput(state);
}
BENCHMARK(BM_ExtractMember)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A folder on tmpfs for the extracted files, made once per process.
const fs::path& TmpfsFolder()
{
    static const fs::path folder = [] {
        std::string pattern = "/dev/shm/qvt-fs-extract-XXXXXX";
        Require(::mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern);
    }();
    static const struct Remover {
        ~Remover() { fs::remove_all(folder); }
    } remover;
    return folder;
}

void BM_ExtractAllCallback(benchmark::State& state)
{
    Environment& env = Env();
    EnsureApplication();
    const std::string& name = ArchiveName(state.range(0) != 0);
    CFileStream file;
    Require(file.Open(env.WindowsPath(name).c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE).IsntError());
    CFSImage image(kPassphrase);
    Require(image.Open(file, FS_LAYOUT_STANDALONE).IsntError());
    CDialogExtractQuestions questions;
    bench::CExtractHostNoPause host;
    const fs::path target = TmpfsFolder() / "ours";
    fs::create_directories(target);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(target / "member");
        ::CallbackContext context;
        Require(Text::WindowsPathFromHost(target.string(), context.targetFolder).IsntError());
        Require(context.target.Open(target.string()).IsntError());
        context.image = &image;
        context.ownFile = &file;
        context.questions = &questions;
        context.host = &host;
        state.ResumeTiming();
        Require(ExtractAllCallback(&context).IsntError());
    }
    SetThroughput(state);
}
BENCHMARK(BM_ExtractAllCallback)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same file from an archive the usual tools made.
void BM_OpensslGunzipTar(benchmark::State& state)
{
    Environment& env = Env();
    const std::string& sourceName = SourceFile(state.range(0) != 0);
    const std::string key = std::string(64, '5');
    const fs::path packed = env.folder / (sourceName + ".tar.gz.enc");
    Require(std::system(("tar -c -C '" + env.folder.string() + "' " + sourceName + " | gzip -6 | openssl enc " +
                         "-aes-256-ecb -K " + key + " > '" + packed.string() + "'")
                            .c_str()) == 0);
    const fs::path target = TmpfsFolder() / "peer";
    fs::create_directories(target);
    const std::string command = "openssl enc -d -aes-256-ecb -K " + key + " -in '" + packed.string() +
                                "' | gzip -dc | tar -x -C '" + target.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(target / sourceName);
        state.ResumeTiming();
        Require(std::system(command.c_str()) == 0);
    }
    SetThroughput(state);
}
BENCHMARK(BM_OpensslGunzipTar)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The source deflated as one zlib stream, and that stream encrypted in
// sectors from sector 0, in memory.
struct SCompressed {
    std::vector<uint8_t> plain;
    std::vector<uint8_t> encrypted;
};

const SCompressed& Compressed(bool text)
{
    static const auto make = [](bool text) {
        SCompressed compressed;
        std::vector<uint8_t> output(kPiece);
        Deflate(Source(text), output, [&](uint32_t produced) {
            compressed.plain.insert(compressed.plain.end(), output.begin(), output.begin() + produced);
        });
        compressed.encrypted = compressed.plain;
        compressed.encrypted.resize((compressed.plain.size() + 511) / 512 * 512);
        Require(Env().context
                    .EncryptSectors(0, 512, compressed.encrypted.data(), compressed.encrypted.data(),
                                    static_cast<uint32_t>(compressed.encrypted.size() / 512))
                    .IsntError());
        return compressed;
    };
    static const SCompressed textStream = make(true);
    static const SCompressed randomStream = make(false);
    return text ? textStream : randomStream;
}

// inflate over `input` fed in 64 KiB pieces, each first passed to `prepare`
// (which may rewrite it in place); `each` sees every output block.
template <typename Prepare, typename Each>
void Inflate(std::vector<uint8_t>& input, std::vector<uint8_t>& output, Prepare prepare, Each each)
{
    z_stream stream{};
    Require(inflateInit(&stream) == Z_OK);
    size_t offset = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (stream.avail_in == 0 && offset < input.size()) {
            const size_t piece = std::min<size_t>(kPiece, input.size() - offset);
            prepare(input.data() + offset, piece);
            stream.next_in = input.data() + offset;
            stream.avail_in = static_cast<uInt>(piece);
            offset += piece;
        }
        stream.next_out = output.data();
        stream.avail_out = kPiece;
        result = inflate(&stream, Z_NO_FLUSH);
        Require(result == Z_OK || result == Z_STREAM_END);
        each(output.data(), kPiece - stream.avail_out);
    }
    inflateEnd(&stream);
}

void BM_Inflate(benchmark::State& state)
{
    std::vector<uint8_t> input = Compressed(state.range(0) != 0).plain;
    std::vector<uint8_t> output(kPiece);
    for (auto _ : state)
        Inflate(input, output, [](uint8_t*, size_t) {}, [](const uint8_t*, uint32_t) {});
    SetThroughput(state);
}
BENCHMARK(BM_Inflate)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_AesInflateCrc(benchmark::State& state)
{
    Environment& env = Env();
    const SCompressed& compressed = Compressed(state.range(0) != 0);
    std::vector<uint8_t> input(compressed.encrypted.size());
    std::vector<uint8_t> output(kPiece);
    for (auto _ : state) {
        CCRC32 crc;
        // Pieces start on sector boundaries (64 KiB is 128 sectors).
        Inflate(
            input, output,
            [&](uint8_t* piece, size_t size) {
                const size_t at = static_cast<size_t>(piece - input.data());
                Require(env.context
                            .DecryptSectors(at / 512, 512, piece, compressed.encrypted.data() + at,
                                            static_cast<uint32_t>((size + 511) / 512))
                            .IsntError());
            },
            [&](const uint8_t* data, uint32_t produced) {
                if (produced != 0)
                    crc.Update(data, produced);
            });
        benchmark::DoNotOptimize(crc.Value());
    }
    SetThroughput(state);
}
BENCHMARK(BM_AesInflateCrc)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
