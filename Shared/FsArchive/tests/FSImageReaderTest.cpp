// Reading archives against the independent Python reference
// (fsarchive_ref.py): every archive it writes, and every archive placed from
// the archive library's pieces, reads here with the members, header fields
// and bytes its strict reader finds. Damaged archives, each with one change
// (and a fresh checksum, so that each check is reached on its own), give
// their error codes and never more output than a member's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Shared/Compress/tests/CompressTestData.h"
#include "Shared/FsArchive/FSImage.h"
#include "Shared/FsArchive/InitHelper.h"
#include "Shared/FsArchive/tests/ArchiveFiles.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Hex;
using test::Member;
using test::ReadHostFile;
using test::RunReference;
using test::WindowsPath;
using test::WriteHostFile;

// The error expected wherever a header, link, size or CRC is rejected.
constexpr CErrorState kMalformed{eQvtError_HeaderMalformed};
// The default passphrase for both readers. Manifest passes it to the Python writer hex-encoded.
const char kPassphrase[] = "secret";

// What the reader found: the header fields under the keys of the Python
// reader's output, and each member's bytes (empty for a folder).
struct SReadArchive {
    // The first failure met. Open's error is kept even when the walk stops early.
    CErrorState error;
    // Values are JSON text already: decimal numbers, quoted hex strings, or null.
    // ExpectPythonReadsAlike can then join them unchanged.
    std::map<std::string, std::string> fields = {};
    std::vector<Bytes> contents = {};
    uint32_t memberCount = 0;
};

// Records the five fields every header kind has under "<kind>.". A header does not know its own
// position, so the caller supplies `offset` from the link that led to it.
void AddPrefix(std::map<std::string, std::string>& fields, const std::string& kind, const CFSHeader& header,
               uint64_t offset)
{
    fields[kind + ".offset"] = std::to_string(offset);
    fields[kind + ".length"] = std::to_string(header.GetLength());
    fields[kind + ".magic"] = std::to_string(header.GetMagic());
    fields[kind + ".checksum"] = std::to_string(header.GetChecksum());
    fields[kind + ".link"] = std::to_string(header.GetLink());
}

// Opens the archive in `file` and extracts every file member, as the
// extractor does; stops at the first failure.
SReadArchive ReadArchive(CStream& file, EFSLayout layout, const char* passphrase = kPassphrase)
{
    SReadArchive read;
    CFSImage image(passphrase);
    // memberCount is taken before the error check, so a failed walk still reports how many members
    // it read before the failure.
    read.error = image.Open(file, layout);
    read.memberCount = image.GetMemberCount();
    if (read.error.IsError())
        return read;

    auto& fields = read.fields;
    const CFSMainHeader& main = image.GetMainHeader();
    fields["layout"] = std::to_string(layout);
    // A stand-alone archive starts with its main header. An appended one ends with it, so its
    // offset is the stream's high-water mark minus the 212 header bytes.
    AddPrefix(fields, "main", main, layout == FS_LAYOUT_STANDALONE ? 0 : file.GetHighWater() - 212);
    fields["main.version"] = std::to_string(main.GetVersion());
    fields["main.cipher"] = std::to_string(main.GetCipherId());
    fields["main.mode"] = std::to_string(main.GetModeField());
    // The IV takes 16 bytes from offset 44. The key block takes 152 bytes from offset 60, ending
    // at 60 + 152 = 212, the end of the main header.
    fields["main.iv"] = "\"" + Hex(main.GetIV(), 16) + "\"";
    fields["main.key_block"] = "\"" + Hex(main.GetKeyBlock(), 152) + "\"";
    const CFSMainHeaderEx& extended = image.GetMainHeaderEx();
    // The main header's link is where the extended header sits.
    AddPrefix(fields, "extended", extended, main.GetLink());
    fields["extended.flags"] = std::to_string(extended.GetFlags());
    fields["extended.algorithm"] = std::to_string(extended.GetAlgorithm());
    fields["extended.level"] = std::to_string(extended.GetLevel());

    // The chain of members starts at the extended header's link. Each member's link then gives the
    // offset of the next header, kept in `at`.
    uint64_t at = extended.GetLink();
    uint32_t index = 0;
    test::NoProgress progress;
    // NextMember(nullptr) gives the first member, NextMember(m) gives the one after m, and nullptr
    // ends the walk.
    for (const SMemberInfo* member = image.NextMember(nullptr); member != nullptr;
         member = image.NextMember(member), ++index) {
        const CFSMemberHeader& header = member->mHeader;
        const std::string kind = "members." + std::to_string(index);
        AddPrefix(fields, kind, header, at);
        // Names go out as quoted hex, the same form in which Manifest hands names to the Python
        // writer.
        fields[kind + ".name"] = "\"" + Hex(std::string(header.GetName())) + "\"";
        fields[kind + ".size"] = std::to_string(header.GetUncompressedSize());
        fields[kind + ".stored"] = std::to_string(header.GetStoredSize());
        fields[kind + ".datetime"] = std::to_string(header.GetDateTime());
        fields[kind + ".attributes"] = std::to_string(header.GetAttributes());
        fields[kind + ".crc"] = std::to_string(header.GetCRC32());
        at = header.GetLink();

        test::CMemoryStream output;
        // Folders are not extracted but still get an empty entry, so contents[i] stays aligned
        // with member i.
        if (!header.IsFolder()) {
            // The first extraction failure ends the read. contents then holds only the members
            // before it.
            read.error = image.ExtractMember(file, *member, output, progress);
            if (read.error.IsError())
                return read;
        }
        read.contents.push_back(output.bytes);
    }
    // The Python reader finds no member after the last.
    fields["members." + std::to_string(index) + ".offset"] = "null";
    return read;
}

SReadArchive ReadArchiveFile(const fs::path& path, EFSLayout layout, const char* passphrase = kPassphrase)
{
    CFileStream file;
    // If the file cannot be opened, that error is returned with no fields and no members.
    const CErrorState opened = file.Open(WindowsPath(path).c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE);
    if (opened.IsError())
        return {opened};
    return ReadArchive(file, layout, passphrase);
}

// A member for the Python writer.
struct SPythonMember {
    // Raw code-page-936 bytes. Manifest hex-encodes them before they go into JSON.
    std::string name; // code page 936
    Bytes data;
    uint32_t attributes = 0x20;
    uint32_t dateTime = 0x5A2C6E1F;
    // Hex of bytes the Python writer adds after the member's zlib stream. They count in the stored
    // size.
    std::string trailer = {}; // hex
};

SPythonMember Folder(std::string name)
{
    // Attributes 0x10 mark the member as a folder, the same bit that makes IsFolder true in the
    // header tests.
    return {std::move(name), {}, 0x10, 0x5A2C6E00};
}

class Reader : public ::testing::Test {
protected:
    // Every test needs the library's initialization to have succeeded, so a failed CInitHelper
    // stops the test here.
    void SetUp() override { ASSERT_EQ(mInit.ErrorState(), CErrorState()); }

    fs::path Host(const std::string& name) const { return fs::path(test::StateRootPath()) / name; }

    // The manifest of an archive of `members` for the Python writer, appended
    // to a program of `stubLength` random bytes (layout 2) or stand-alone;
    // the program (one file per length) and the members' sources are written
    // beside it, so manifests written for one run share their members.
    std::string Manifest(int layout, const std::vector<SPythonMember>& members, const std::string& mutations = "[]",
                         uint64_t stubLength = 70001, const std::string& passphrase = kPassphrase)
    {
        const fs::path stub = Host("stub" + std::to_string(stubLength));
        // The stub's random bytes are seeded with its length, so every run writes the same program
        // for the same length.
        WriteHostFile(stub, test::RandomBytes(stubLength, static_cast<uint32_t>(stubLength)));
        std::string list;
        for (size_t i = 0; i < members.size(); ++i) {
            const SPythonMember& m = members[i];
            const fs::path source = Host("source" + std::to_string(i));
            WriteHostFile(source, m.data);
            list += std::string(i == 0 ? "" : ", ") + "{\"name\": \"" + Hex(m.name) + "\", \"source\": \"" +
                    source.string() + "\", \"attributes\": " + std::to_string(m.attributes) +
                    ", \"datetime\": " + std::to_string(m.dateTime) + ", \"trailer\": \"" + m.trailer + "\"}";
        }
        // The passphrase and names are hex. Key, IV, count and flags are fixed, so archives from
        // one run differ only in their layout, stub, members and mutations.
        return "{\"layout\": " + std::to_string(layout) + ", \"stub\": \"" + stub.string() +
               "\", \"passphrase\": \"" + Hex(passphrase) + "\", \"key\": \"" + std::string(64, 'c') +
               "\", \"iv\": \"0f1e2d3c4b5a69788796a5b4c3d2e1f0\", \"count\": 10, \"flags\": 1, " +
               "\"members\": [" + list + "], \"mutations\": " + mutations + "}";
    }

    // Writes the archive of Manifest(...) with Python into `archive`; the
    // writer's header fields land in mFields.
    void WriteWithPython(const fs::path& archive, int layout, const std::vector<SPythonMember>& members,
                         const std::string& mutations = "[]", uint64_t stubLength = 70001,
                         const std::string& passphrase = kPassphrase)
    {
        WriteHostFile(Host("manifest.json"), Manifest(layout, members, mutations, stubLength, passphrase));
        ASSERT_TRUE(RunReference("write '" + Host("manifest.json").string() + "' '" + archive.string() +
                                 "' --fields '" + Host("fields").string() + "'"));
        // Cleared first so no field from an earlier archive survives. The fields file holds
        // whitespace-separated key and value pairs.
        mFields.clear();
        std::ifstream in(Host("fields"));
        std::string key, value;
        while (in >> key >> value)
            mFields[key] = value;
    }

    uint64_t Field(const std::string& key)
    {
        // A missing key fails the test and names the key.
        EXPECT_TRUE(mFields.count(key)) << key;
        return std::stoull(mFields[key]);
    }

    // The Python reader must find in `archive` exactly the fields and member
    // bytes that this reader found.
    void ExpectPythonReadsAlike(const fs::path& archive, const SReadArchive& read)
    {
        // The reader's fields are joined into one JSON object that the Python reader must match
        // exactly (--expect).
        std::string json;
        for (const auto& [key, value] : read.fields)
            json += (json.empty() ? "{\"" : ", \"") + key + "\": " + value;
        WriteHostFile(Host("expect.json"), json + "}");
        const fs::path out = Host("python-members");
        // Member files left over from an earlier archive are removed first, so a stale file cannot
        // match.
        fs::remove_all(out);
        ASSERT_TRUE(RunReference("read '" + archive.string() + "' --passphrase " + Hex(std::string(kPassphrase)) +
                                 " --layout " + read.fields.at("layout") + " --members '" + out.string() +
                                 "' --expect '" + Host("expect.json").string() + "'"))
            << archive;
        // The Python reader writes member i to a file named i, and its bytes must equal what this
        // reader extracted.
        for (size_t i = 0; i < read.contents.size(); ++i)
            EXPECT_EQ(read.contents[i], ReadHostFile(out / std::to_string(i))) << "member " << i;
    }

    CInitHelper mInit;
    std::map<std::string, std::string> mFields;
};

// Valid archives from the Python writer.

struct SMemberSet {
    const char* what;
    std::vector<SPythonMember> members;
};

// GoogleTest prints the set's name instead of dumping its members' bytes.
void PrintTo(const SMemberSet& set, std::ostream* out)
{
    *out << set.what;
}

std::vector<SMemberSet> MemberSets()
{
    // Names built from it put a 0x5C byte inside a character as well as between path parts.
    const std::string jo = "\x81\x5C"; // "乗": its second byte is a backslash
    return {
        {"OneFile", {{".\\a.txt", test::TextBytes(5000, 1)}}},
        {"AnEmptyFile", {{".\\empty.txt", {}}}},
        {"FoldersOnly", {Folder(".\\d"), Folder(".\\d\\e"), Folder(".\\f")}},
        {"NestedTree",
         {Folder(".\\docs"),
          {".\\docs\\a.txt", test::TextBytes(100000, 2)},
          Folder(".\\docs\\sub"),
          {".\\docs\\sub\\b.bin", test::RandomBytes(70000, 3), 0x21},
          {".\\docs\\sub\\empty", {}},
          {".\\top.txt", {'t', 'o', 'p'}}}},
        {"ThreeRandomFiles",
         {{".\\r1", test::RandomBytes(200000, 4)},
          {".\\r2", test::RandomBytes(200000, 5)},
          {".\\r3", test::RandomBytes(200000, 6)}}},
        {"ALongName", {{".\\" + std::string(598, 'n'), {'l', 'o', 'n', 'g'}}}},
        {"CodePage936Names",
         {Folder(".\\" + jo),
          {".\\" + jo + "\\" + jo + ".txt", test::TextBytes(3000, 7)},
          {".\\\xC3\xDC\xC2\xEB.txt", {'p', 'w'}}}}, // "密码.txt"
    };
}

class PythonArchives : public Reader, public ::testing::WithParamInterface<SMemberSet> {};

TEST_P(PythonArchives, ReadAsThePythonReaderReadsThem)
{
    const auto& members = GetParam().members;
    const struct {
        int layout;
        uint64_t stubLength;
    } layouts[] = {{1, 0}, {2, 70000}, {2, 70001}, {2, 70144}};
    std::vector<std::string> manifests;
    for (const auto& l : layouts)
        manifests.push_back(Manifest(l.layout, members, "[]", l.stubLength));
    std::vector<fs::path> archives;
    // One reference run writes every manifest. archives[i] belongs to manifests[i].
    ASSERT_NO_FATAL_FAILURE(test::WriteWithReference(manifests, Host(""), archives));
    for (size_t which = 0; which < std::size(layouts); ++which) {
        const auto& l = layouts[which];
        SCOPED_TRACE(std::to_string(l.layout) + " " + std::to_string(l.stubLength));
        const fs::path& archive = archives[which];
        const SReadArchive read = ReadArchiveFile(archive, static_cast<EFSLayout>(l.layout));
        ASSERT_EQ(read.error, CErrorState());
        ASSERT_EQ(read.memberCount, members.size());
        for (size_t i = 0; i < members.size(); ++i)
            EXPECT_EQ(read.contents[i], members[i].data) << i;
        ExpectPythonReadsAlike(archive, read);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, PythonArchives, ::testing::ValuesIn(MemberSets()),
                         [](const auto& info) { return std::string(info.param.what); });

// Archives placed from the archive library's pieces.

TEST_F(Reader, ArchivesPlacedFromTheLibrarysPiecesReadAsInPython)
{
    const std::vector<Member> members = {
        {".\\empty", {}},
        {".\\64k", test::RandomBytes(65536, 11)},
        {".\\dir", {}, 0x10},
        {".\\dir\\text.txt", test::TextBytes(300000, 12)},
        {".\\\xC3\xDC\xC2\xEB.txt", {'p', 'w'}},
    };
    // The archive file is first filled with a 70001-byte program for the appended layout, or left
    // empty for the stand-alone one.
    for (const EFSLayout layout : {FS_LAYOUT_STANDALONE, FS_LAYOUT_APPENDED}) {
        SCOPED_TRACE(layout);
        const fs::path archive = Host("placed.qfs");
        WriteHostFile(archive, layout == FS_LAYOUT_APPENDED ? test::RandomBytes(70001, 13) : Bytes());
        test::SPlacedArchive placed;
        ASSERT_NO_FATAL_FAILURE(
            test::PlaceArchive(archive, layout, members, kPassphrase, true, Host(""), placed));
        const SReadArchive read = ReadArchiveFile(archive, layout);
        ASSERT_EQ(read.error, CErrorState());
        ASSERT_EQ(read.memberCount, members.size());
        for (size_t i = 0; i < members.size(); ++i)
            EXPECT_EQ(read.contents[i], members[i].data) << i;
        ExpectPythonReadsAlike(archive, read);
    }
}

// Damaged archives.

std::vector<SPythonMember> BaseMembers()
{
    // Indices 0–4 are fixed, and DamagedArchive's offsets and cases depend on them: 0 is a
    // 100000-byte text, 1 a folder, 2 an empty file, 3 3000 random bytes, and 4 the last text.
    return {{".\\a.txt", test::TextBytes(100000, 21)},
            Folder(".\\folder"),
            {".\\empty", {}},
            {".\\b.bin", test::RandomBytes(3000, 22)},
            {".\\last.txt", test::TextBytes(20000, 23)}};
}

std::string Set(const std::string& header, uint32_t offset, uint32_t size, uint64_t value,
                const char* checksum = "fresh")
{
    // One mutation writes `value` as `size` bytes at `offset` inside the named header. "fresh"
    // recomputes that header's checksum so the damaged field itself is checked. "stale" keeps the
    // old checksum.
    return "{\"header\": \"" + header + "\", \"offset\": " + std::to_string(offset) + ", \"size\": " +
           std::to_string(size) + ", \"value\": " + std::to_string(value) + ", \"checksum\": \"" + checksum + "\"}";
}

// An archive of BaseMembers() damaged one field at a time.
class DamagedArchive : public Reader {
protected:
    struct SCase {
        std::string what;
        std::string mutations; // JSON list items
        // Any one of these codes passes the case.
        std::set<int32_t> results;
    };

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Reader::SetUp());
        // The undamaged archive's offsets.
        ASSERT_NO_FATAL_FAILURE(WriteWithPython(Host("base.qfs"), 2, BaseMembers()));
        ASSERT_EQ(ReadArchiveFile(Host("base.qfs"), FS_LAYOUT_APPENDED).error, CErrorState());
        // Each damaged case is built from offsets read from this undamaged archive.
        fileLength = fs::file_size(Host("base.qfs"));
        mainAt = Field("main.offset");
        extendedAt = Field("extended.offset");
        for (int i = 0; i < 5; ++i) {
            const std::string kind = "members." + std::to_string(i);
            memberAt[i] = Field(kind + ".offset");
            // The first byte after member i's stored data: header offset + header length + stored
            // size.
            dataEnd[i] = memberAt[i] + Field(kind + ".length") + Field(kind + ".stored");
            stored[i] = Field(kind + ".stored");
        }
    }

    void ExpectResults(const std::vector<SCase>& cases)
    {
        std::vector<std::string> manifests;
        for (const auto& c : cases)
            manifests.push_back(Manifest(2, BaseMembers(), "[" + c.mutations + "]"));
        std::vector<fs::path> archives;
        ASSERT_NO_FATAL_FAILURE(test::WriteWithReference(manifests, Host(""), archives));
        for (size_t i = 0; i < cases.size(); ++i) {
            const SCase& c = cases[i];
            SCOPED_TRACE(c.what);
            const SReadArchive read = ReadArchiveFile(archives[i], FS_LAYOUT_APPENDED);
            // Each case must fail with one of its listed codes or succeed where 0 is listed. No
            // system error is allowed, so every failure has to come from the archive's content and
            // not from file I/O.
            EXPECT_TRUE(c.results.count(read.error.ErrorCode())) << read.error.ErrorCode();
            EXPECT_EQ(read.error.SystemError(), 0u);
        }
    }

    const std::set<int32_t> malformed = {eQvtError_HeaderMalformed};
    const std::set<int32_t> fine = {0};
    uint64_t fileLength = 0;
    uint64_t mainAt = 0;
    uint64_t extendedAt = 0;
    uint64_t memberAt[5] = {};
    uint64_t dataEnd[5] = {};
    uint64_t stored[5] = {};
};

TEST_F(DamagedArchive, MainHeaderFields)
{
    // Main header offsets as these cases use them: length at 0, magic at 4, checksum at 8, a
    // reserved u16 at 10, an 8-byte link at 12 (its high half at 16), reserved bytes at 24,
    // version at 32, cipher at 36, mode at 40, IV at 44, key block from 60 with a check value at
    // 188 and a u16 at 204. The link must land exactly on the extended header. Damage to the IV,
    // check value or iteration count is expected to give WrongPassphrase, while damage to the
    // wrapped key gives HeaderMalformed.
    ExpectResults({
        {"length", Set("main", 0, 4, 213), malformed},
        {"magic unknown", Set("main", 4, 4, 0x12345678), malformed},
        {"magic of the extended header", Set("main", 4, 4, FS_MAIN_HEADER_EX_MAGIC), fine},
        {"checksum", Set("main", 8, 2, 0x1234, "stale"), malformed},
        {"reserved u16", Set("main", 10, 2, 1), fine},
        {"link 16 on", Set("main", 12, 8, extendedAt + 16), malformed},
        {"link into itself", Set("main", 12, 8, mainAt), malformed},
        {"link past the end", Set("main", 12, 8, fileLength), malformed},
        {"link at 4 GiB", Set("main", 16, 4, 1), malformed},
        {"reserved bytes", Set("main", 24, 4, 7), fine},
        {"version 2", Set("main", 32, 4, 2), {eQvtError_UnknownFormat}},
        {"version 0", Set("main", 32, 4, 0), {eQvtError_UnknownFormat}},
        {"cipher 1 (DES)", Set("main", 36, 4, 1), {eQvtError_CipherUnsupported}},
        {"cipher 9 (RC6)", Set("main", 36, 4, 9), {eQvtError_CipherUnsupported}},
        {"mode field, read by nothing", Set("main", 40, 4, 0), fine},
        {"IV", Set("main", 44, 1, 0x55), {eQvtError_WrongPassphrase}},
        {"wrapped key", Set("main", 60, 1, 0x55), malformed},
        {"key block padding", Set("main", 100, 1, 0x55), fine},
        {"check value", Set("main", 188, 1, 0x55), {eQvtError_WrongPassphrase}},
        {"iteration count", Set("main", 204, 2, 11), {eQvtError_WrongPassphrase}},
        {"key block tail", Set("main", 210, 1, 0x55), fine},
    });
}

TEST_F(DamagedArchive, ExtendedHeaderFields)
{
    // A link of 0 is accepted as an empty member list. The flags and a level of 9 are accepted,
    // but a compressor id of 2 is refused.
    ExpectResults({
        {"checksum", Set("extended", 8, 2, 0x1234, "stale"), malformed},
        {"length", Set("extended", 0, 4, 43), malformed},
        {"magic unknown", Set("extended", 4, 4, 1), malformed},
        {"link into itself", Set("extended", 12, 8, extendedAt), malformed},
        {"link 0: no members", Set("extended", 12, 8, 0), fine},
        {"flags", Set("extended", 32, 4, 0), fine},
        {"compressor 2", Set("extended", 36, 4, 2), {eQvtError_CompressUnsupported}},
        {"level 9", Set("extended", 40, 4, 9), fine},
    });
}

TEST_F(DamagedArchive, MemberHeadersAndLinks)
{
    // Links are refused when they point back at an earlier member or the member itself, into the
    // data before them, at the main header, past the file's end, or beyond 4 GiB. A stored size at
    // 44 is refused when it runs the data past the members' region, is near 2^64, or is given to a
    // folder.
    ExpectResults({
        {"checksum", Set("members.3", 8, 2, 0x1234, "stale"), malformed},
        {"length 64", Set("members.1", 0, 4, 64), malformed},
        {"magic unknown", Set("members.1", 4, 4, 1), malformed},
        {"links in a cycle", Set("members.4", 12, 8, memberAt[0]), malformed},
        {"link pointing back at itself", Set("members.1", 12, 8, memberAt[1]), malformed},
        {"link into the data before it", Set("members.0", 12, 8, dataEnd[0] - 1), malformed},
        {"link into the main header", Set("members.0", 12, 8, mainAt), malformed},
        {"link past the end", Set("members.0", 12, 8, fileLength + 1000), malformed},
        {"link at 4 GiB", Set("members.0", 16, 4, 1), malformed},
        {"link at 2^64 - 1", Set("members.0", 12, 8, UINT64_MAX), malformed},
        {"last member's data past the region", Set("members.4", 44, 8, mainAt), malformed},
        {"stored size near 2^64", Set("members.4", 44, 8, UINT64_MAX - 10), malformed},
        {"folder with data past the region", Set("members.1", 44, 8, fileLength), malformed},
    });
}

TEST_F(DamagedArchive, MemberSizesAndFile)
{
    // Sizes and CRC-32 are only found wrong while extracting. In the appended layout the main
    // header must end the file, so a file cut by one byte or extended by one byte is refused.
    // Stored data cut short can fail in the inflater or in the checks, so three codes are allowed.
    ExpectResults({
        {"wrong CRC-32", Set("members.3", 60, 4, 0x12345678), malformed},
        {"size one too large", Set("members.0", 36, 8, 100001), malformed},
        {"size one too small", Set("members.0", 36, 8, 99999), malformed},
        {"size 1 of an empty file", Set("members.2", 36, 8, 1), malformed},
        {"stored 0 with size 10", Set("members.4", 44, 8, 0) + ", " + Set("members.4", 36, 8, 10), malformed},
        {"stored data cut short",
         Set("members.0", 44, 8, stored[0] - 100),
         {eQvtError_HeaderMalformed, eQvtError_CompressedData, eQvtError_BufferTooSmall}},
        {"stored data one byte longer", Set("members.4", 44, 8, stored[4] + 1), malformed},
        {"truncated", "{\"truncate\": " + std::to_string(fileLength - 1) + "}", malformed},
        {"bytes after the main header", "{\"append\": \"00\"}", malformed},
    });
}

TEST_F(Reader, DamagedDataAndFilesGiveTheirErrorCodes)
{
    // Bytes after the zlib stream's end, counted in the stored size.
    auto members = BaseMembers();
    // Member 3 gets four bytes after its zlib stream, counted in its stored size, and the archive
    // is refused.
    members[3].trailer = "00010203";
    ASSERT_NO_FATAL_FAILURE(WriteWithPython(Host("trailer.qfs"), 2, members));
    EXPECT_EQ(ReadArchiveFile(Host("trailer.qfs"), FS_LAYOUT_APPENDED).error, kMalformed);

    // A flipped bit of stored data changes a whole cipher block of the
    // zlib stream.
    ASSERT_NO_FATAL_FAILURE(WriteWithPython(Host("flipped.qfs"), 2, BaseMembers()));
    Bytes bytes = ReadHostFile(Host("flipped.qfs"));
    // The three flips fall near the start, in the middle and 5 bytes before the end of member 0's
    // stored data. The position is header offset + header length + `into`.
    for (const uint64_t into : {uint64_t{100}, Field("members.0.stored") / 2, Field("members.0.stored") - 5}) {
        SCOPED_TRACE(into);
        Bytes flipped = bytes;
        flipped[Field("members.0.offset") + Field("members.0.length") + into] ^= 0x10;
        test::CMemoryStream file(flipped);
        const CErrorState error = ReadArchive(file, FS_LAYOUT_APPENDED).error;
        EXPECT_TRUE(error == CErrorState(eQvtError_CompressedData) || error == kMalformed) << error.ErrorCode();
    }

    // A stand-alone archive cut inside its last member's data.
    ASSERT_NO_FATAL_FAILURE(WriteWithPython(Host("cut.qfs"), 1, BaseMembers()));
    ASSERT_EQ(ReadArchiveFile(Host("cut.qfs"), FS_LAYOUT_STANDALONE).error, CErrorState());
    // Member 4's header is 64 + 10 + 1 = 75 bytes, so cutting 100 bytes past its offset leaves 25
    // bytes of its data.
    const std::string cut = "[{\"truncate\": " + std::to_string(Field("members.4.offset") + 100) + "}]";
    ASSERT_NO_FATAL_FAILURE(WriteWithPython(Host("cut.qfs"), 1, BaseMembers(), cut));
    EXPECT_EQ(ReadArchiveFile(Host("cut.qfs"), FS_LAYOUT_STANDALONE).error, kMalformed);

    // A main header at 4 GiB or beyond, which the format cannot address.
    struct CHugeFile : test::CMemoryStream {
        // The main header would sit at (2^32 + 1000) − 212 = 2^32 + 788, beyond what the format
        // can address.
        CHugeFile() { mHighWater = (uint64_t{1} << 32) + 1000; }
    } huge;
    EXPECT_EQ(ReadArchive(huge, FS_LAYOUT_APPENDED).error, kMalformed);

    // A program without an archive, and files too short for one.
    for (const size_t length : {size_t{70001}, size_t{100}, size_t{211}, size_t{212}, size_t{0}}) {
        SCOPED_TRACE(length);
        for (const EFSLayout layout : {FS_LAYOUT_STANDALONE, FS_LAYOUT_APPENDED}) {
            test::CMemoryStream file(test::RandomBytes(length, 31));
            EXPECT_EQ(ReadArchive(file, layout).error, kMalformed);
        }
    }
}

TEST_F(Reader, ASizeFarBelowTheDataStopsBeforeThatSizeIsPassed)
{
    // 10 MB of zeros inflate from about 10 KB; the header says 10 bytes.
    std::vector<SPythonMember> members = {{".\\zeros", Bytes(10u << 20, 0)}};
    // 10u << 20 zeros is 10485760 bytes, but the size field at 36 is set to 10.
    ASSERT_NO_FATAL_FAILURE(WriteWithPython(Host("bomb.qfs"), 2, members, "[" + Set("members.0", 36, 8, 10) + "]"));
    CFileStream file;
    ASSERT_TRUE(file.Open(WindowsPath(Host("bomb.qfs")).c_str(), CFILE_READ_ONLY).IsntError());
    CFSImage image(kPassphrase);
    ASSERT_EQ(image.Open(file, FS_LAYOUT_APPENDED), CErrorState());
    test::CMemoryStream output;
    test::NoProgress progress;
    EXPECT_EQ(image.ExtractMember(file, *image.NextMember(nullptr), output, progress), kMalformed);
    // Extraction must stop with no more output than the member's stated size.
    EXPECT_LE(output.bytes.size(), 10u);
}

TEST_F(Reader, AWrongPassphraseReadsNothingBehindTheMainHeader)
{
    ASSERT_NO_FATAL_FAILURE(WriteWithPython(Host("base.qfs"), 2, BaseMembers()));
    const uint64_t mainAt = Field("main.offset");
    const std::string longer = std::string(kPassphrase) + std::string(300, 'x');
    // A changed case, a trailing space, an empty passphrase and a 306-byte one are tried. Every
    // transfer must be at the main header's offset.
    for (const char* passphrase : {"Secret", "secret ", "", longer.c_str()}) {
        SCOPED_TRACE(passphrase);
        test::CMemoryStream file(ReadHostFile(Host("base.qfs")));
        EXPECT_EQ(ReadArchive(file, FS_LAYOUT_APPENDED, passphrase).error, CErrorState(eQvtError_WrongPassphrase));
        for (const auto& transfer : file.transfers)
            EXPECT_EQ(transfer.position, mainAt) << transfer;
    }
}

TEST_F(Reader, APassphraseOfAnyLengthOpens)
{
    // Writers stop at 254 bytes; the reader takes what it is given.
    const std::string passphrase(1000, 'p');
    ASSERT_NO_FATAL_FAILURE(WriteWithPython(Host("long.qfs"), 2, BaseMembers(), "[]", 70001, passphrase));
    const SReadArchive read = ReadArchiveFile(Host("long.qfs"), FS_LAYOUT_APPENDED, passphrase.c_str());
    EXPECT_EQ(read.error, CErrorState());
    EXPECT_EQ(read.memberCount, 5u);
}

TEST_F(Reader, EveryOperationHandsTheFileBack)
{
    ASSERT_NO_FATAL_FAILURE(WriteWithPython(Host("base.qfs"), 2, BaseMembers()));
    const Bytes bytes = ReadHostFile(Host("base.qfs"));
    bool destroyed = false;
    test::CMemoryStream file(bytes);
    file.destroyed = &destroyed;
    {
        // A walk that fails, then extraction that succeeds and fails.
        CFSImage image(kPassphrase);
        // Offset + 3 is the top byte of member 4's 32-bit length. XOR with 1 adds 2^24, far above
        // the 65536 limit, so the walk stops after four members.
        file.bytes[Field("members.4.offset") + 3] ^= 1;
        EXPECT_EQ(image.Open(file, FS_LAYOUT_APPENDED), kMalformed);
        EXPECT_EQ(image.GetMemberCount(), 4u); // those before the damaged one
        test::CMemoryStream output;
        test::NoProgress progress;
        // After the failed walk, the members already found can still be extracted from the same
        // file.
        EXPECT_EQ(image.ExtractMember(file, *image.NextMember(nullptr), output, progress), CErrorState());
        test::CMemoryStream failing;
        failing.failWriteAt = 0;
        // Output that fails on its first write is reported as FileWrite with system code 112. The
        // test then checks that the file still exists after the image is gone.
        EXPECT_EQ(image.ExtractMember(file, *image.NextMember(nullptr), failing, progress),
                  CErrorState(eQvtError_FileWrite, 112));
    }
    EXPECT_FALSE(destroyed);
}

// Progress and Cancel.

class RecordingProgress : public IFSProgress {
public:
    struct Report {
        uint32_t flags;
        std::string text;
        uint32_t member;
        uint32_t overall;
        friend bool operator==(const Report&, const Report&) = default;
    };

    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t member, uint32_t overall) override
    {
        reports.push_back({flags, text, member, overall});
        // cancelAt counts reports from 1, since the size is checked after the push, and 0 never
        // cancels. The transfer count is saved so the test can show nothing is read afterwards.
        if (reports.size() == cancelAt) {
            transfersAtCancel = file->transfers.size();
            return CErrorState(eQvtError_Cancelled);
        }
        return {};
    }

    std::vector<Report> reports;
    size_t cancelAt = 0;
    const test::CMemoryStream* file = nullptr;
    size_t transfersAtCancel = 0;
};

TEST_F(Reader, ReportsEachPieceAndStopsAtCancel)
{
    const std::vector<SPythonMember> members = {{".\\r", test::RandomBytes(200000, 41)}};
    ASSERT_NO_FATAL_FAILURE(WriteWithPython(Host("progress.qfs"), 2, members));
    test::CMemoryStream file(ReadHostFile(Host("progress.qfs")));
    CFSImage image(kPassphrase);
    ASSERT_EQ(image.Open(file, FS_LAYOUT_APPENDED), CErrorState());
    const SMemberInfo& member = *image.NextMember(nullptr);

    // One report before the data, one per 64 KiB piece with the percent of
    // the stored bytes read, one at the end.
    const uint64_t stored = member.mHeader.GetStoredSize();
    // For example, 200100 stored bytes give pieces ending at 65536, 131072, 196608 and 200100, so
    // the percents are 32, 65, 98 and 100, plus the reports before and after: 6 in all.
    std::vector<RecordingProgress::Report> expected = {{4, "", 0, 0}};
    for (uint64_t read = 0; read < stored;) {
        read = std::min<uint64_t>(read + 65536, stored);
        expected.push_back({4, "", static_cast<uint32_t>(100 * read / stored), 0});
    }
    expected.push_back({4, "", 100, 0});
    ASSERT_EQ(expected.size(), 6u);
    RecordingProgress progress;
    progress.file = &file;
    test::CMemoryStream output;
    ASSERT_EQ(image.ExtractMember(file, member, output, progress), CErrorState());
    EXPECT_EQ(progress.reports, expected);
    EXPECT_EQ(output.bytes, members[0].data);

    // Cancel answered at the second report ends the member: nothing more is
    // read.
    RecordingProgress cancelling;
    cancelling.file = &file;
    // The second report is the first piece's. Cancelling there must stop further reads, and no
    // output may be written.
    cancelling.cancelAt = 2;
    test::CMemoryStream partial;
    EXPECT_EQ(image.ExtractMember(file, member, partial, cancelling), CErrorState(eQvtError_Cancelled));
    EXPECT_EQ(cancelling.reports.size(), 2u);
    EXPECT_EQ(file.transfers.size(), cancelling.transfersAtCancel);
    EXPECT_TRUE(partial.bytes.empty());
}

// A member's stored bytes read alone (to be inflated on another thread)
// inflate to its data through DecompressMember; the reports are those
// ExtractMember makes up to its read. Members stored in more than one piece
// are refused, and stored bytes the file no longer holds are -99938.
TEST_F(Reader, StoredBytesReadAloneInflateAsTheMemberDoes)
{
    const std::vector<SPythonMember> members = {
        {".\\small", test::TextBytes(3000, 5)}, {".\\empty", {}}, {".\\large", test::RandomBytes(200000, 42)}};
    ASSERT_NO_FATAL_FAILURE(WriteWithPython(Host("stored.qfs"), 2, members));
    test::CMemoryStream file(ReadHostFile(Host("stored.qfs")));
    CFSImage image(kPassphrase);
    ASSERT_EQ(image.Open(file, FS_LAYOUT_APPENDED), CErrorState());
    const SMemberInfo& small = *image.NextMember(nullptr);
    const SMemberInfo& empty = *image.NextMember(&small);
    const SMemberInfo& large = *image.NextMember(&empty);
    // The inflater is set up from the extended header's algorithm and level, as the archive was
    // written.
    CCompressContext compress;
    ASSERT_EQ(compress.Init(image.GetMainHeaderEx().GetAlgorithm(), image.GetMainHeaderEx().GetLevel(), true),
              CErrorState());

    for (const SMemberInfo* member : {&small, &empty}) {
        const size_t index = member == &small ? 0 : 1;
        SCOPED_TRACE(index);
        RecordingProgress progress;
        // Preset bytes show that ReadStoredData replaces the vector and does not append to it.
        std::vector<uint8_t> stored{1, 2, 3};
        ASSERT_EQ(image.ReadStoredData(file, *member, stored, progress), CErrorState());
        EXPECT_EQ(stored.size(), member->mHeader.GetStoredSize());
        // The empty member has no stored bytes to read, so only the opening report is made.
        const std::vector<RecordingProgress::Report> expected =
            index == 0 ? std::vector<RecordingProgress::Report>{{4, "", 0, 0}, {4, "", 100, 0}}
                       : std::vector<RecordingProgress::Report>{{4, "", 0, 0}};
        EXPECT_EQ(progress.reports, expected);
        test::CMemoryStream input(stored);
        test::CMemoryStream output;
        test::NoProgress none;
        EXPECT_EQ(CFSImage::DecompressMember(member->mHeader, compress, input, output, none), CErrorState());
        EXPECT_EQ(output.bytes, members[index].data);
    }

    std::vector<uint8_t> stored{1};
    test::NoProgress none;
    // 200000 random bytes are stored in more than one 64 KiB piece, so the member is refused and
    // `stored` is cleared.
    EXPECT_EQ(image.ReadStoredData(file, large, stored, none), CErrorState(eQvtError_InvalidArgument));
    EXPECT_TRUE(stored.empty());

    // The file cut inside the small member's stored bytes after the walk.
    file.bytes.resize(Field("members.0.offset") + Field("members.0.length") + 10);
    stored = {1};
    EXPECT_EQ(image.ReadStoredData(file, small, stored, none), kMalformed);
    EXPECT_TRUE(stored.empty());
}

} // namespace
} // namespace Qvt
