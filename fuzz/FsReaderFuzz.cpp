// The archive reader from arbitrary bytes, as the extractor meets a damaged
// or hostile archive: the archive is opened, every file member extracted into
// a stream that only counts, and every member's name mapped below a target
// folder. Nothing may crash or hang; every failure is one of the reader's
// codes; no member yields more bytes than its header's size, and no name
// maps outside the target (or creates anything). This build takes any header
// checksum, so that inputs reach the checks behind it.
//
// Input: one mode byte, then the bytes. Mode bit 0 clear: the bytes are the
// whole archive file. Set: they are the plain text of the encrypted region,
// which the harness encrypts under a fixed key and places behind a fixed
// main header (iteration count 1), so that the reader's checks past the key
// are reached. Mode bit 1 chooses the stand-alone layout (region from 512)
// over the appended one (region from 0). Seeds: make_fuzz_seeds.py in
// Shared/FsArchive/tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Text/WindowsPath.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/FsArchive/FSImage.h"
#include "Shared/FsArchive/InitHelper.h"
#include "Shared/FsArchive/MemberPath.h"

using namespace Qvt;

namespace {

constexpr char kPassphrase[] = "fuzz";

// An appended archive's main header for a region from offset 0: the key
// 0x40 to 0x5F wrapped under "fuzz" with the IV 0xA0 to 0xAF as salt and the
// iteration count 1 (make_fuzz_seeds.py --header).
constexpr uint8_t kMainHeader[CFSMainHeader::kLength] = {
    0xD4, 0x00, 0x00, 0x00, 0x11, 0x5A, 0xC0, 0xF0, 0xCA, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xA0, 0xA1, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xA1, 0xE1, 0xD0, 0x16,
    0x9E, 0x6A, 0x21, 0x08, 0x06, 0x8B, 0x34, 0x27, 0x73, 0xFD, 0x59, 0xB5, 0x09, 0x15, 0x30, 0x48,
    0x58, 0xAE, 0x51, 0x58, 0xD3, 0x8F, 0x63, 0x84, 0xC4, 0x1E, 0xC7, 0xA5, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x88, 0x0B, 0x17, 0xB5,
    0x6E, 0xD6, 0xBF, 0xC8, 0xC9, 0x16, 0x67, 0xE4, 0xF7, 0x40, 0x6A, 0x43, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
};

constexpr uint64_t kStandAloneRegion = 512;

// A read-only stream over the input; reads past its end come short.
class CBytesStream : public CStream {
public:
    explicit CBytesStream(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) { mHighWater = mBytes.size(); }

    CErrorState Read(uint32_t count, void* buffer, uint32_t& moved) override
    {
        const uint64_t held = mPosition < mBytes.size() ? mBytes.size() - mPosition : 0;
        moved = static_cast<uint32_t>(std::min<uint64_t>(held, count));
        if (moved != 0)
            std::memcpy(buffer, mBytes.data() + mPosition, moved);
        std::memset(static_cast<uint8_t*>(buffer) + moved, 0, count - moved);
        mPosition += count;
        return {};
    }
    CErrorState Write(uint32_t, const void*) override { __builtin_trap(); }
    CErrorState Flush() override { return {}; }

private:
    std::vector<uint8_t> mBytes;
};

// Counts what a member yields; more than its size is a finding.
class CCountingStream : public CStream {
public:
    explicit CCountingStream(uint64_t limit) : mLimit(limit) {}

    CErrorState Read(uint32_t, void*, uint32_t&) override { __builtin_trap(); }
    CErrorState Write(uint32_t count, const void* buffer) override
    {
        if (buffer == nullptr || count > mLimit - mPosition)
            __builtin_trap();
        mPosition += count;
        return {};
    }
    CErrorState Flush() override { return {}; }

private:
    uint64_t mLimit;
};

class CCheckedProgress : public IFSProgress {
public:
    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t memberPercent,
                               uint32_t overallPercent) override
    {
        if (flags != FS_PROGRESS_MEMBER || text == nullptr || *text != 0 || memberPercent > 100 ||
            overallPercent != 0)
            __builtin_trap();
        return {};
    }
};

void Require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void RequireCode(const CErrorState& error, std::initializer_list<int32_t> codes)
{
    Require(error.IsntError() || std::find(codes.begin(), codes.end(), error.ErrorCode()) != codes.end());
}

struct SEnvironment {
    SEnvironment()
    {
        Require(init.IsntError());
        std::string pattern = (std::filesystem::temp_directory_path() / "qvt-fs-reader-XXXXXX").string();
        Require(::mkdtemp(pattern.data()) != nullptr);
        targetHost = pattern;
        Require(Text::WindowsPathFromHost(targetHost, targetWindows).IsntError());

        Require(context.Init(AES_ALGORITHM, ECB_MODE).IsntError());
        uint8_t key[128] = {};
        for (uint8_t i = 0; i < 32; ++i)
            key[i] = static_cast<uint8_t>(0x40 + i);
        Require(context.AttachKey(key, kMainHeader + CFSMainHeader::kIVOffset).IsntError());

        appendedHeader.assign(kMainHeader, kMainHeader + sizeof kMainHeader);
        // The stand-alone layout's header links to its region at 512.
        CFSMainHeader header;
        Require(header.Assign(kMainHeader, sizeof kMainHeader).IsntError());
        header.SetLink(kStandAloneRegion);
        standAloneHeader.assign(header.Data(), header.Data() + CFSMainHeader::kLength);
        StoreLE16(standAloneHeader.data() + CFSHeader::kChecksumOffset, header.ComputeChecksum());
    }
    ~SEnvironment()
    {
        std::error_code ignored;
        std::filesystem::remove_all(targetHost, ignored);
    }

    CInitHelper init;
    std::string targetHost;
    std::string targetWindows;
    CCipherContext context;
    std::vector<uint8_t> appendedHeader;
    std::vector<uint8_t> standAloneHeader;
};

// The archive file for a region's plain text.
std::vector<uint8_t> PlaceRegion(SEnvironment& env, const uint8_t* region, size_t size, bool standAlone)
{
    const uint64_t start = standAlone ? kStandAloneRegion : 0;
    const size_t sectors = std::max<size_t>(1, (size + 511) / 512);
    std::vector<uint8_t> file(start + sectors * 512, 0);
    if (size != 0)
        std::memcpy(file.data() + start, region, size);
    Require(env.context
                .EncryptSectors(start / 512, 512, file.data() + start, file.data() + start,
                                static_cast<uint32_t>(sectors))
                .IsntError());
    if (standAlone)
        std::copy(env.standAloneHeader.begin(), env.standAloneHeader.end(), file.begin());
    else
        file.insert(file.end(), env.appendedHeader.begin(), env.appendedHeader.end());
    return file;
}

// A whole file's main header may ask for up to 65535 hash repetitions per
// key chunk; at most 64 keep every input quick (the key derivation has a
// fuzz target of its own).
void CapIterationCount(std::vector<uint8_t>& file, bool standAlone)
{
    if (file.size() < CFSMainHeader::kLength)
        return;
    const size_t mainAt = standAlone ? 0 : file.size() - CFSMainHeader::kLength;
    uint8_t* count = file.data() + mainAt + CFSMainHeader::kKeyBlockOffset + offsetof(WrappedKeyBlock, iterationCount);
    StoreLE16(count, std::min<uint16_t>(LoadLE16(count), 64));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SEnvironment env;
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint8_t mode = data[0];
    const bool standAlone = (mode & 2) != 0;
    const EFSLayout layout = standAlone ? FS_LAYOUT_STANDALONE : FS_LAYOUT_APPENDED;
    std::vector<uint8_t> bytes = (mode & 1) != 0 ? PlaceRegion(env, data + 1, size - 1, standAlone)
                                                 : std::vector<uint8_t>(data + 1, data + size);
    CapIterationCount(bytes, standAlone);
    CBytesStream file(std::move(bytes));

    CFSImage image(kPassphrase);
    Require(image.IsntError());
    RequireCode(image.Open(file, layout),
                {eQvtError_HeaderMalformed, eQvtError_UnknownFormat, eQvtError_WrongPassphrase,
                 eQvtError_CipherUnsupported, eQvtError_CompressUnsupported});

    CCheckedProgress progress;
    for (const SMemberInfo* member = image.NextMember(nullptr); member != nullptr; member = image.NextMember(member)) {
        std::string path;
        const CErrorState mapped = MapMemberPath(env.targetWindows, member->mHeader.GetName(), path);
        RequireCode(mapped, {eQvtError_HeaderMalformed, eQvtError_StringOperation});
        Require(mapped.IsError() || (path.size() > env.targetHost.size() + 1 && path.starts_with(env.targetHost + "/")));
        if (member->mHeader.IsFolder())
            continue;
        CCountingStream output(member->mHeader.GetUncompressedSize());
        const CErrorState extracted = image.ExtractMember(file, *member, output, progress);
        RequireCode(extracted, {eQvtError_HeaderMalformed, eQvtError_CompressedData, eQvtError_BufferTooSmall});
        Require(extracted.IsError() || output.GetPosition() == member->mHeader.GetUncompressedSize());
    }
    Require(std::filesystem::is_empty(env.targetHost));
    return 0;
}
