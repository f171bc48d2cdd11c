// Whole archives both ways against the independent Python reader and writer
// (fsarchive_ref.py). Archives are placed here from the pieces as the two
// layouts say, the way the builder sequences them; Python reads each
// strictly and gives back the members, and every program they are appended
// to stays unchanged. Python-written archives, also damaged ones, are read
// here header by header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "Shared/Compress/tests/CompressTestData.h"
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

// Fixture for whole-archive tests; Place stores the key and main-header offset of the archive it
// last placed, which ExpectPythonReads then passes to Python, so Place must run before
// ExpectPythonReads for the same archive.
class Archive : public test::ArchiveTest {
protected:
    // Host("") is the state root itself, handed to the helpers as their directory.
    fs::path Host(const std::string& name) const { return fs::path(test::StateRootPath()) / name; }

    void Place(const fs::path& host, EFSLayout layout, const std::vector<Member>& members,
               const char* passphrase, bool optionFlag = false)
    {
        test::SPlacedArchive placed;
        // For the appended layout the host file already holds the program bytes the archive is
        // added after.
        test::PlaceArchive(host, layout, members, passphrase, optionFlag, Host(""), placed);
        mKey = placed.key;
        mMainAt = placed.mainAt;
    }

    // Reads the archive with Python (strictly), which must find `members`
    // and every key of `expect`.
    void ExpectPythonReads(const fs::path& archive, const std::vector<Member>& members, const char* passphrase,
                           const std::string& layoutArguments, std::map<std::string, std::string> expect = {})
    {
        // Uses mKey as set by the last Place.
        test::ExpectPythonReads(archive, members, passphrase, mKey, layoutArguments, std::move(expect), Host(""));
    }

    Bytes mKey;
    uint64_t mMainAt = 0;
};

// Members at the edges: empty, one byte, exactly 65536 bytes and one past it, a directory
// (attribute 0x10) without data, members under it with backslash names, a 1 MiB text member,
// non-ASCII name bytes and a 600-byte name.
std::vector<Member> EveryKindOfMember()
{
    return {
        {"empty.txt", {}},
        {"one", {0x42}},
        {"64k.bin", test::RandomBytes(65536, 1)},
        {"64k+1.bin", test::RandomBytes(65537, 2)},
        {"dir", {}, 0x10},
        {"dir\\random.bin", test::RandomBytes(200000, 3), 0x21},
        {"dir\\text.txt", test::TextBytes(1 << 20, 4)},
        {"\xC3\xDC\xC2\xEB.txt", {'p', 'w'}}, // code page 936 for "密码"
        {std::string(600, 'n'), {'l', 'o', 'n', 'g'}},
    };
}

TEST_F(Archive, StandAloneReadsInPython)
{
    const auto members = EveryKindOfMember();
    const fs::path archive = Host("standalone.qfs");
    // The option flag set here is what expect checks as extended.flags 1.
    ASSERT_NO_FATAL_FAILURE(Place(archive, FS_LAYOUT_STANDALONE, members, "pass word", true));
    EXPECT_EQ(mMainAt, 0u);
    // Main header at 0 links to the extended header at 512, after the first sector; member 0
    // follows 44 bytes later at 556; the empty member and the directory (members.4) store nothing.
    const std::map<std::string, std::string> expect = {
        {"layout", "1"}, {"main.offset", "0"}, {"main.link", "512"}, {"extended.offset", "512"},
        {"extended.flags", "1"}, {"members.0.offset", "556"}, {"members.0.stored", "0"}, {"members.0.crc", "0"},
        {"members.4.stored", "0"}};
    // "--layout 1" names the layout; the call with "" lets Python detect it, and both must give
    // the same fields.
    ExpectPythonReads(archive, members, "pass word", "--layout 1", expect);
    // Told apart without being named.
    ExpectPythonReads(archive, members, "pass word", "", expect);
    // The first sector is plain: the main header, then the filler.
    const Bytes bytes = ReadHostFile(archive);
    // The main header fills bytes 0 to 211; bytes 212 to 511 are zero.
    EXPECT_TRUE(std::all_of(bytes.begin() + 212, bytes.begin() + 512, [](uint8_t b) { return b == 0; }));
}

TEST_F(Archive, AppendedReadsInPythonAndLeavesEveryProgramUnchanged)
{
    const std::vector<Member> members = {
        {"a.txt", test::TextBytes(100000, 5)}, {"folder", {}, 0x10}, {"b", test::RandomBytes(3000, 6)}};
    // 70000 is a multiple of 16, 70001 and 70015 are not (70015 is one short of 70016), 70144 is a
    // multiple of 512, and 1023 is a short program.
    for (uint64_t stubLength : {70000u, 70001u, 70144u, 70015u, 1023u}) {
        SCOPED_TRACE(stubLength);
        Bytes stub = test::RandomBytes(stubLength, static_cast<uint32_t>(stubLength));
        // The first four bytes become the ELF magic; the rest stay random.
        std::copy_n("\x7f" "ELF", 4, stub.begin());
        const fs::path archive = Host("sfx" + std::to_string(stubLength));
        WriteHostFile(archive, stub);
        ASSERT_NO_FATAL_FAILURE(Place(archive, FS_LAYOUT_APPENDED, members, "pw"));

        const Bytes bytes = ReadHostFile(archive);
        ASSERT_GT(bytes.size(), stubLength);
        // Every program byte is unchanged in front of the archive.
        EXPECT_TRUE(std::equal(stub.begin(), stub.end(), bytes.begin()));
        // In the appended layout the main header occupies the file's last 212 bytes.
        EXPECT_EQ(mMainAt + 212, bytes.size());
        // The extended header starts at the program's length rounded up to 16: 70001 gives 70016,
        // 70000 stays 70000, 1023 gives 1024; member 0 follows 44 bytes on.
        const uint64_t extendedAt = (stubLength + 15) / 16 * 16;
        ExpectPythonReads(archive, members, "pw", "--layout 2 --stub-length " + std::to_string(stubLength),
                          {{"extended.offset", std::to_string(extendedAt)},
                           {"members.0.offset", std::to_string(extendedAt + 44)}});
        ExpectPythonReads(archive, members, "pw", "", {{"layout", "2"}});

        CFileStream file;
        ASSERT_TRUE(file.Open(WindowsPath(archive).c_str(), CFILE_READ_ONLY).IsntError());
        EFSLayout layout = FS_LAYOUT_UNKNOWN;
        uint64_t offset = 0;
        // Given FS_LAYOUT_UNKNOWN, LocateFSMainHeader finds both the layout and the offset from
        // the file alone, matching what Place recorded.
        ASSERT_TRUE(LocateFSMainHeader(file, layout, offset).IsntError());
        EXPECT_EQ(layout, FS_LAYOUT_APPENDED);
        EXPECT_EQ(offset, mMainAt);
    }
}

TEST_F(Archive, ATinyAppendedArchiveHasItsMainHeaderAfterTheFiller)
{
    const std::vector<Member> members = {{"x", {'x'}}};
    const fs::path archive = Host("tiny");
    WriteHostFile(archive, test::RandomBytes(70000, 9));
    ASSERT_NO_FATAL_FAILURE(Place(archive, FS_LAYOUT_APPENDED, members, "pw"));
    // With one tiny member, the main header lands 512 bytes past the 70000-byte program: 70512.
    EXPECT_EQ(mMainAt, 70000u + 512);
    // Extended header at 70000 links to the only member at 70044 (70000 + 44), whose link of 0
    // ends the chain.
    ExpectPythonReads(archive, members, "pw", "--stub-length 70000",
                      {{"main.offset", "70512"}, {"members.0.link", "0"}, {"extended.link", "70044"}});
}

// Python-written archives, read here header by header.

using Fields = std::map<std::string, std::string>;

// Parses whitespace-separated key/value pairs until a read fails; a repeated key keeps its last
// value, and a value cannot hold whitespace.
Fields ReadFields(const fs::path& path)
{
    Fields fields;
    std::ifstream in(path);
    std::string key, value;
    while (in >> key >> value)
        fields[key] = value;
    return fields;
}

// Drives the Python writer and reads its archives here through the same stream and header classes.
class PythonArchive : public Archive {
protected:
    // The manifest of an archive whose members and mutations are given as
    // JSON text, for the Python writer; the program it is appended to is
    // written beside it, one file per length.
    std::string Manifest(int layout, const std::string& membersJson, const std::string& mutationsJson = "[]",
                         uint64_t stubLength = 70001)
    {
        // One program file per length, always from seed 17, so equal lengths give equal bytes.
        const fs::path stub = Host("stub" + std::to_string(stubLength));
        WriteHostFile(stub, test::RandomBytes(stubLength, 17));
        // The passphrase goes in as hex, the key as 64 hex digits of 'a', with a fixed IV, count
        // 1000 and flags 1.
        return "{\"layout\": " + std::to_string(layout) + ", \"stub\": \"" + stub.string() +
               "\", \"passphrase\": \"" + Hex(std::string("secret")) + "\", \"key\": \"" + std::string(64, 'a') +
               "\", \"iv\": \"" + "00112233445566778899aabbccddeeff" + "\", \"count\": 1000, \"flags\": 1, " +
               "\"members\": " + membersJson + ", \"mutations\": " + mutationsJson + "}";
    }

    // Writes the archive of Manifest(...) with Python into python.qfs; its
    // fields land in mFields.
    void WriteWithPython(int layout, const std::string& membersJson, const std::string& mutationsJson = "[]",
                         uint64_t stubLength = 70001)
    {
        const std::string manifest = Manifest(layout, membersJson, mutationsJson, stubLength);
        WriteHostFile(Host("manifest.json"), Bytes(manifest.begin(), manifest.end()));
        ASSERT_TRUE(RunReference("write '" + Host("manifest.json").string() + "' '" + Host("python.qfs").string() +
                                 "' --fields '" + Host("fields").string() + "'"));
        // Replaces any earlier fields, so each check compares only the last archive written.
        mFields = ReadFields(Host("fields"));
    }

    void ExpectField(const std::string& key, const std::string& value)
    {
        // ASSERT stops ExpectField before operator[] could insert an empty value for a missing
        // key.
        ASSERT_TRUE(mFields.count(key)) << key;
        EXPECT_EQ(mFields[key], value) << key;
    }
    // Checks the five fields every header kind shares.
    void ExpectPrefix(const std::string& kind, const CFSHeader& header, uint64_t offset)
    {
        ExpectField(kind + ".offset", std::to_string(offset));
        ExpectField(kind + ".length", std::to_string(header.GetLength()));
        ExpectField(kind + ".magic", std::to_string(header.GetMagic()));
        ExpectField(kind + ".checksum", std::to_string(header.GetChecksum()));
        ExpectField(kind + ".link", std::to_string(header.GetLink()));
    }

    // Reads the archive header by header as a reader would; compares each
    // with Python's fields when `compare`. Returns the first failure.
    CErrorState ReadHeaders(const char* passphrase, EFSLayout layout, bool compare,
                            const std::string& name = "python.qfs")
    {
        // Heap-allocated because the cipher stream owns what is attached and deletes it, so every
        // early return below still frees the file.
        CFileStream* file = new CFileStream;
        CCipherStream cipher;
        cipher.Attach(file); // destroyed with the cipher stream
        CErrorState error = file->Open(WindowsPath(Host(name)).c_str(), CFILE_READ_ONLY);
        uint64_t offset = 0;
        // Located only if the open worked; `layout` goes in and out: FS_LAYOUT_UNKNOWN asks for
        // detection, FS_LAYOUT_APPENDED fixes it.
        if (error.IsntError())
            error = LocateFSMainHeader(*file, layout, offset);
        if (error.IsError())
            return error;
        if (compare)
            ExpectField("layout", std::to_string(layout));
        CFSMainHeader mainHeader;
        // The main header is read from the file stream directly; the headers after it are read
        // through the cipher stream, once it has the key.
        if (error = mainHeader.Read(*file, offset); error.IsError())
            return error;
        if (compare) {
            ExpectPrefix("main", mainHeader, offset);
            ExpectField("main.version", std::to_string(mainHeader.GetVersion()));
            ExpectField("main.cipher", std::to_string(mainHeader.GetCipherId()));
            ExpectField("main.mode", std::to_string(mainHeader.GetModeField()));
            ExpectField("main.iv", Hex(mainHeader.GetIV(), 16));
            ExpectField("main.key_block", Hex(mainHeader.GetKeyBlock(), 152));
        }
        CCipherContext context;
        // A wrong passphrase or a damaged key block ends the read here.
        if (error = OpenArchiveKey(mainHeader, passphrase, context); error.IsError())
            return error;
        if (compare)
            ExpectField("key", Hex(test::KeyOf(context)));
        // The cipher stream needs the opened key before the extended header, found at the main
        // header's link, can be read.
        if (error = cipher.Init(context); error.IsError())
            return error;

        CFSMainHeaderEx extended;
        if (error = extended.Read(cipher, mainHeader.GetLink()); error.IsError())
            return error;
        if (compare) {
            ExpectPrefix("extended", extended, mainHeader.GetLink());
            ExpectField("extended.flags", std::to_string(extended.GetFlags()));
            ExpectField("extended.algorithm", std::to_string(extended.GetAlgorithm()));
            ExpectField("extended.level", std::to_string(extended.GetLevel()));
        }
        int index = 0;
        // Walks the member chain from the extended header's link until a link of 0; `index` counts
        // the members read.
        for (uint64_t at = extended.GetLink(); at != 0; ++index) {
            CFSMemberHeader member;
            if (error = member.Read(cipher, at); error.IsError())
                return error;
            if (compare) {
                const std::string kind = "members." + std::to_string(index);
                ExpectPrefix(kind, member, at);
                ExpectField(kind + ".name", Hex(std::string(member.GetName())));
                ExpectField(kind + ".size", std::to_string(member.GetUncompressedSize()));
                ExpectField(kind + ".stored", std::to_string(member.GetStoredSize()));
                ExpectField(kind + ".datetime", std::to_string(member.GetDateTime()));
                ExpectField(kind + ".attributes", std::to_string(member.GetAttributes()));
                ExpectField(kind + ".crc", std::to_string(member.GetCRC32()));
            }
            // The next member's offset comes from this header's link.
            at = member.GetLink();
        }
        if (compare) {
            // Python must report no member past the last one read here, so both sides count the
            // same members.
            EXPECT_FALSE(mFields.count("members." + std::to_string(index) + ".offset"));
        }
        return {};
    }

    Fields mFields;
};

// Names and data are hex for the Python writer; the members cover a file with attributes 32, a
// folder with 16, an empty member with neither attributes nor datetime, and the largest 32-bit
// datetime.
const char kPythonMembers[] =
    "[{\"name\": \"612e747874\", \"data\": \"68656c6c6f0a\", \"datetime\": 1, \"attributes\": 32},"
    " {\"name\": \"666f6c646572\", \"attributes\": 16, \"datetime\": 2},"
    " {\"name\": \"656d707479\", \"data\": \"\"},"
    " {\"name\": \"c3dcc2eb\", \"data\": \"00010203\", \"datetime\": 4294967295}]";

TEST_F(PythonArchive, HeadersReadHereWithIdenticalFields)
{
    // 1200 hex digits make a 600-byte name.
    const std::string longName = "[{\"name\": \"" + std::string(1200, '6') + "\", \"data\": \"41\"}]";
    // Both layouts, with a program length that is a multiple of 16 and one that is not;
    // FS_LAYOUT_UNKNOWN makes ReadHeaders detect the layout and compare it with Python's.
    for (int layout : {1, 2}) {
        for (uint64_t stubLength : {70000u, 70001u}) {
            SCOPED_TRACE(std::to_string(layout) + " " + std::to_string(stubLength));
            ASSERT_NO_FATAL_FAILURE(WriteWithPython(layout, kPythonMembers, "[]", stubLength));
            EXPECT_EQ(ReadHeaders("secret", FS_LAYOUT_UNKNOWN, true), CErrorState());
            ASSERT_NO_FATAL_FAILURE(WriteWithPython(layout, longName, "[]", stubLength));
            EXPECT_EQ(ReadHeaders("secret", FS_LAYOUT_UNKNOWN, true), CErrorState());
        }
    }
}

TEST_F(PythonArchive, DamagedArchivesGiveTheirErrorCodes)
{
    // Each mutation writes `value` over `size` bytes at `offset` in the named header; `result` is
    // the first error ReadHeaders returns, and an empty CErrorState means every header reads.
    const struct {
        const char* what;
        const char* mutations;
        CErrorState result;
    } cases[] = {
        {"main version 2", R"([{"header": "main", "offset": 32, "size": 4, "value": 2}])",
         eQvtError_UnknownFormat},
        {"main version 2, stale checksum",
         R"([{"header": "main", "offset": 32, "size": 4, "value": 2, "checksum": "stale"}])",
         eQvtError_HeaderMalformed},
        {"main with the member magic", R"([{"header": "main", "offset": 4, "size": 4, "value": 4172794952}])", {}},
        {"main length 213", R"([{"header": "main", "offset": 0, "size": 4, "value": 213}])",
         eQvtError_HeaderMalformed},
        {"cipher 9", R"([{"header": "main", "offset": 36, "size": 4, "value": 9}])", eQvtError_CipherUnsupported},
        {"iteration count", R"([{"header": "main", "offset": 204, "size": 2, "value": 999}])",
         eQvtError_WrongPassphrase},
        {"extended length 43", R"([{"header": "extended", "offset": 0, "size": 4, "value": 43}])",
         eQvtError_HeaderMalformed},
        {"extended magic unknown", R"([{"header": "extended", "offset": 4, "size": 4, "value": 1}])",
         eQvtError_HeaderMalformed},
        {"extended level, stale checksum",
         R"([{"header": "extended", "offset": 40, "size": 4, "value": 5, "checksum": "stale"}])",
         eQvtError_HeaderMalformed},
        {"member length 64", R"([{"header": "members.1", "offset": 0, "size": 4, "value": 64}])",
         eQvtError_HeaderMalformed},
        {"member length 65537", R"([{"header": "members.1", "offset": 0, "size": 4, "value": 65537}])",
         eQvtError_HeaderMalformed},
        {"member name unterminated", R"([{"header": "members.3", "offset": 68, "size": 1, "value": 65}])",
         eQvtError_HeaderMalformed},
        {"member link past the file", R"([{"header": "members.0", "offset": 12, "size": 8, "value": 99999999}])",
         eQvtError_HeaderMalformed},
        {"member link at 4 GiB", R"([{"header": "members.0", "offset": 16, "size": 4, "value": 1}])",
         eQvtError_OutOfRange},
        {"truncated", R"([{"truncate": 70700}])", eQvtError_HeaderMalformed},
        {"extra bytes", R"([{"append": "00000000"}])", eQvtError_HeaderMalformed},
    };
    // Every manifest is written in one call; archives[i] is the archive for cases[i].
    std::vector<std::string> manifests;
    for (const auto& c : cases)
        manifests.push_back(Manifest(2, kPythonMembers, c.mutations));
    std::vector<fs::path> archives;
    ASSERT_NO_FATAL_FAILURE(test::WriteWithReference(manifests, Host(""), archives));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // The layout is fixed as appended, so detection is skipped; compare is false because the
        // mutated fields differ from Python's.
        EXPECT_EQ(ReadHeaders("secret", FS_LAYOUT_APPENDED, false, archives[i].filename()), cases[i].result);
    }
    ASSERT_NO_FATAL_FAILURE(WriteWithPython(2, kPythonMembers));
    // Passphrases are compared by case: "Secret" does not open an archive made with "secret".
    EXPECT_EQ(ReadHeaders("Secret", FS_LAYOUT_APPENDED, false), CErrorState(eQvtError_WrongPassphrase));
    // A stand-alone archive read as appended finds no main header at its end.
    ASSERT_NO_FATAL_FAILURE(WriteWithPython(1, kPythonMembers));
    EXPECT_EQ(ReadHeaders("secret", FS_LAYOUT_APPENDED, false), CErrorState(eQvtError_HeaderMalformed));
}

} // namespace
} // namespace Qvt
