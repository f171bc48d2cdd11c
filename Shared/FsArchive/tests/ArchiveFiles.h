// Whole archives in files, for the tests that check them against the Python
// reference (fsarchive_ref.py; its path and interpreter come from the build
// as QVT_FSARCHIVE_REF and QVT_PYTHON): host-file helpers, a way to run the
// reference, and the placing of an archive from the archive library's
// pieces in the order the builder takes its steps.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Platform/Text/WindowsPath.h"
#include "Shared/FsArchive/CipherStream.h"
#include "Shared/FsArchive/FSArchiveKey.h"
#include "Shared/FsArchive/FSLayout.h"
#include "Shared/FsArchive/FSMemberData.h"
#include "Shared/FsArchive/FileStream.h"
#include "Shared/FsArchive/tests/ArchiveTestSupport.h"

namespace Qvt::test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadHostFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteHostFile(const std::filesystem::path& path, const Bytes& data)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void WriteHostFile(const std::filesystem::path& path, const std::string& text)
{
    WriteHostFile(path, Bytes(text.begin(), text.end()));
}

// True when the file holds a main header's magic anywhere: a failed build
// leaves none.
inline bool HasMainHeaderMagic(const std::filesystem::path& path)
{
    const Bytes bytes = ReadHostFile(path);
    const Bytes magic = {0x11, 0x5A, 0xC0, 0xF0};
    return std::search(bytes.begin(), bytes.end(), magic.begin(), magic.end()) != bytes.end();
}

// The Windows form of a host path, as the system's files are opened.
inline std::string WindowsPath(const std::filesystem::path& host)
{
    std::string path;
    EXPECT_TRUE(Text::WindowsPathFromHost(host.string(), path).IsntError()) << host;
    return path;
}

// Runs the Python reference with `arguments` (quoted by the caller); true
// when it succeeds.
inline bool RunReference(const std::string& arguments)
{
    const std::string line = std::string("'") + QVT_PYTHON + "' '" + QVT_FSARCHIVE_REF + "' " + arguments;
    return std::system(line.c_str()) == 0;
}

// Writes the archive of each manifest (JSON text, see fsarchive_ref.py)
// with one run of the Python reference, as <scratch>/archive<index>.qfs:
// one start of Python for a whole table of archives.
inline void WriteWithReference(const std::vector<std::string>& manifests, const std::filesystem::path& scratch,
                               std::vector<std::filesystem::path>& archives)
{
    archives.clear();
    std::string pairs;
    for (size_t i = 0; i < manifests.size(); ++i) {
        const std::filesystem::path manifest = scratch / ("archive" + std::to_string(i) + ".json");
        WriteHostFile(manifest, manifests[i]);
        archives.push_back(scratch / ("archive" + std::to_string(i) + ".qfs"));
        pairs += " '" + manifest.string() + "' '" + archives.back().string() + "'";
    }
    ASSERT_TRUE(RunReference("write" + pairs));
}

struct Member {
    std::string name; // code page 936 bytes
    Bytes data;
    uint32_t attributes = 0x20;
    uint32_t dateTime = 0x5A2C6E1F;
};

// Reads the archive with Python (strictly), which must find `members`, the
// archive key `key` (unless empty) and every key of `expect`, with
// `layoutArguments` for the reference's layout options. Its files go into
// `scratch`.
inline void ExpectPythonReads(const std::filesystem::path& archive, const std::vector<Member>& members,
                              const char* passphrase, const Bytes& key, const std::string& layoutArguments,
                              std::map<std::string, std::string> expect, const std::filesystem::path& scratch)
{
    if (!key.empty())
        expect["key"] = "\"" + Hex(key) + "\"";
    for (size_t i = 0; i < members.size(); ++i) {
        const std::string prefix = "members." + std::to_string(i) + ".";
        expect[prefix + "name"] = "\"" + Hex(members[i].name) + "\"";
        expect[prefix + "attributes"] = std::to_string(members[i].attributes);
        expect[prefix + "datetime"] = std::to_string(members[i].dateTime);
        expect[prefix + "size"] = std::to_string(members[i].attributes & 0x10 ? 0 : members[i].data.size());
    }
    std::string json;
    for (const auto& [name, value] : expect)
        json += (json.empty() ? "{\"" : ", \"") + name + "\": " + value;
    json += json.empty() ? "{}" : "}";
    const std::filesystem::path expectPath = scratch / "expect.json";
    WriteHostFile(expectPath, Bytes(json.begin(), json.end()));

    const std::filesystem::path out = scratch / "members";
    std::filesystem::remove_all(out);
    ASSERT_TRUE(RunReference("read '" + archive.string() + "' --passphrase " + Hex(std::string(passphrase)) + " " +
                             layoutArguments + " --members '" + out.string() + "' --expect '" + expectPath.string() +
                             "'"))
        << archive << " " << layoutArguments;
    for (size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(ReadHostFile(out / std::to_string(i)), members[i].attributes & 0x10 ? Bytes() : members[i].data)
            << members[i].name;
}

class NoProgress : public IFSProgress {
public:
    CErrorState UpdateProgress(uint32_t, const char*, uint32_t, uint32_t) override { return {}; }
};

struct SPlacedArchive {
    Bytes key;             // the archive key
    uint64_t mainAt = 0;   // where the main header went
};

// Places an archive of `members` into the file at `host` in `layout`:
// stand-alone in a new file, appended to what the file holds. The members'
// source files are written into `scratch`. The steps and their order are
// the builder's.
inline void PlaceArchive(const std::filesystem::path& host, EFSLayout layout, const std::vector<Member>& members,
                         const char* passphrase, bool optionFlag, const std::filesystem::path& scratch,
                         SPlacedArchive& placed)
{
    auto* output = new CFileStream;
    ASSERT_TRUE(output
                    ->Open(WindowsPath(host).c_str(),
                           layout == FS_LAYOUT_STANDALONE ? uint32_t{CFILE_CREATE_ALWAYS} : 0u)
                    .IsntError());
    if (layout == FS_LAYOUT_APPENDED)
        output->SetPosition(output->GetHighWater());
    const uint64_t start = output->GetPosition();

    CQvtGlobalRandomPool pool;
    CFSMainHeader mainHeader;
    CFSMainHeaderEx extended;
    ASSERT_TRUE(InitMainHeader(mainHeader, AES_ALGORITHM, 2, pool, passphrase).IsntError());
    ASSERT_TRUE(InitMainHeaderEx(extended, 1, 3).IsntError());
    CCipherStream cipher;
    {
        CCipherContext context;
        ASSERT_TRUE(OpenArchiveKey(mainHeader, passphrase, context).IsntError());
        ASSERT_TRUE(cipher.Init(context).IsntError());
        placed.key = KeyOf(context);
    }
    CCompressContext compress(extended.GetAlgorithm(), extended.GetLevel(), true);
    ASSERT_TRUE(compress.IsntError());

    const Bytes filler(FS_FILLER_SIZE, 0);
    ASSERT_TRUE(output->Write(FS_FILLER_SIZE, filler.data()).IsntError());
    output->SetPosition(start);
    cipher.Attach(output);

    const uint64_t extendedAt = PlaceFSArchive(layout, start, start + FS_FILLER_SIZE).extendedHeader;
    if (optionFlag)
        extended.SetFlags(CFSMainHeaderEx::kOptionFlag);
    extended.SetLink(extendedAt + CFSMainHeaderEx::kLength);
    ASSERT_TRUE(extended.Write(cipher, extendedAt).IsntError());

    NoProgress progress;
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        const uint64_t at = cipher.GetPosition();
        CFSMemberHeader header;
        ASSERT_TRUE(header.Init(m.name.c_str(), m.dateTime, m.attributes).IsntError());
        ASSERT_TRUE(header.Write(cipher, at).IsntError());
        if (!header.IsFolder()) {
            const std::filesystem::path source = scratch / ("source" + std::to_string(i));
            WriteHostFile(source, m.data);
            CFileStream file;
            ASSERT_TRUE(file.Open(WindowsPath(source).c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE).IsntError());
            ASSERT_TRUE(compress.ResetStream().IsntError());
            ASSERT_TRUE(PackMemberData(header, compress, file, cipher, progress).IsntError());
        }
        const uint64_t next = cipher.GetPosition();
        if (i + 1 < members.size())
            header.SetLink(next);
        ASSERT_TRUE(header.Write(cipher, at).IsntError());
        cipher.SetPosition(next);
    }
    ASSERT_TRUE(cipher.Flush().IsntError());
    output = static_cast<CFileStream*>(cipher.Detach());

    const uint64_t mainAt = PlaceFSArchive(layout, start, output->GetHighWater()).mainHeader;
    mainHeader.SetLink(extendedAt);
    ASSERT_TRUE(mainHeader.Write(*output, mainAt).IsntError());
    ASSERT_TRUE(output->Close().IsntError());
    delete output;
    placed.mainAt = mainAt;
}

} // namespace Qvt::test
