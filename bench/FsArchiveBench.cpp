// What packing a member costs: MB/s of PackMemberData from a 32 MiB source
// file through the cipher stream into an output file, both in the page
// cache, beside zlib's deflate alone on the same bytes in memory and beside
// deflate, AES-256 in ECB (the system's own) and CRC-32 in memory, the work
// it cannot avoid. Goal: at most about 10% above the latter. Text-like and
// random sources.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Text/WindowsPath.h"
#include "QvtFsDLL/Archive/CipherStream.h"
#include "QvtFsDLL/Archive/FSMemberData.h"
#include "QvtFsDLL/Archive/FileStream.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Compress/tests/CompressTestData.h"
#include "Shared/Utility/CRCalcUtility.h"

namespace {

using namespace Qvt;
namespace fs = std::filesystem;

constexpr size_t kSourceSize = 32u << 20;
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

void BM_PackMemberData(benchmark::State& state)
{
    Environment& env = Env();
    const bool text = state.range(0) != 0;
    const std::string sourceName = text ? "text" : "random";
    {
        const auto& bytes = Source(text);
        std::ofstream(env.folder / sourceName, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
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
            env.context.EncryptSectors(sector, 512, encrypted.data(), output.data(), sectors);
            sector += sectors;
        });
        benchmark::DoNotOptimize(crc.Value());
        benchmark::DoNotOptimize(encrypted.data());
    }
    SetThroughput(state);
}
BENCHMARK(BM_DeflateAesCrc)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
