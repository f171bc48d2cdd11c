// Whole archives packed by the archive object, both layouts, each read back
// by the independent Python reference (strictly: placement, links, sizes,
// CRC-32, the key) and by the extractor's reader, which must agree member by
// member and byte by byte with the sources; the programs they are appended
// to stay unchanged. Then the reports a build sends, and its failures: each
// ends the build with its pair and leaves no main header behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Shared/Compress/tests/CompressTestData.h"
#include "Shared/FsArchive/FSDisplayName.h"
#include "Shared/FsArchive/FSImage.h"
#include "Shared/FsArchive/tests/ArchiveFiles.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Member;
using test::ReadHostFile;
using test::WindowsPath;
using test::WriteHostFile;

// Every build and read uses this passphrase unless a case passes its own; ExpectReads always opens
// with it.
constexpr char kPassphrase[] = "pass word";

// The members' sources are files named by index in a folder of their own.
std::vector<std::string> WriteSources(const fs::path& folder, const std::vector<Member>& members)
{
    // Created first, since the sources folder may not exist yet.
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (size_t i = 0; i < members.size(); ++i) {
        // Sources are named 0, 1, 2 by index, so a member's name, which may hold backslashes or
        // bytes that are not UTF-8, never becomes a host path.
        const fs::path source = folder / std::to_string(i);
        // Members with bit 0x10 (the folders here) get a path but no file; ExpectReads expects
        // them to read back empty.
        if (!(members[i].attributes & 0x10))
            WriteHostFile(source, members[i].data);
        paths.push_back(WindowsPath(source));
    }
    return paths;
}

// One report as the build sent it.
struct SReport {
    uint32_t flags;
    std::string text;
    uint32_t member;
    uint32_t overall;
    // Defaulted equality lets a whole vector of reports be compared with EXPECT_EQ, and the
    // printer below makes a failing comparison readable.
    friend bool operator==(const SReport&, const SReport&) = default;
    friend std::ostream& operator<<(std::ostream& out, const SReport& r)
    {
        return out << '(' << r.flags << ", \"" << r.text << "\", " << r.member << ", " << r.overall << ')';
    }
};

// Records every report; `answer` (when set) sees each one and gives the
// report's pair.
class CRecordedProgress : public IFSProgress {
public:
    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t memberPercent,
                               uint32_t overallPercent) override
    {
        // The text is copied into a string, so the record keeps what the pointer showed at the
        // time of the call.
        reports.push_back({flags, text, memberPercent, overallPercent});
        // With no answer set, every report succeeds and the build runs to its end.
        return answer ? answer(reports.back()) : CErrorState();
    }

    std::vector<SReport> reports;
    std::function<CErrorState(const SReport&)> answer;
};

class PackArchive : public test::ArchiveTest {
protected:
    // Every file the tests make lives under the state root; Host("") is the root itself, handed to
    // the Python check.
    fs::path Host(const std::string& name) const { return fs::path(test::StateRootPath()) / name; }

    // Packs `members` into the file at `host`: a new file stand-alone, at the
    // end of what it holds when appended.
    CErrorState Pack(const fs::path& host, EFSLayout layout, const std::vector<Member>& members,
                     IFSProgress& progress, const char* passphrase = kPassphrase, bool optionFlag = false)
    {
        // Sources are rewritten into the same folder on each call, so a failure case's answer
        // finds member i at sources/i.
        const std::vector<std::string> sources = WriteSources(Host("sources"), members);
        CFSImage image(passphrase);
        EXPECT_TRUE(image.IsntError());
        for (size_t i = 0; i < members.size(); ++i) {
            const Member& m = members[i];
            EXPECT_TRUE(image.AddMember(m.name.c_str(), sources[i].c_str(), m.dateTime, m.attributes).IsntError());
        }
        CFileStream output;
        // Appended builds open the existing host without creating it; stand-alone ones always
        // replace the file, so a reused name such as failed.qfs starts empty in each case.
        const bool appended = layout == FS_LAYOUT_APPENDED;
        if (CErrorState error = output.Open(WindowsPath(host).c_str(), appended ? 0u : uint32_t{CFILE_CREATE_ALWAYS});
            error.IsError())
            return error;
        if (appended)
            output.SetPosition(output.GetHighWater());
        const CQvtGlobalRandomPool pool;
        const CErrorState error =
            image.PackArchive(output, layout, optionFlag, 1, 3, AES_ALGORITHM, 2, pool, progress);
        if (error.IsntError()) {
            // The archive's key, as a reader opens it from the main header.
            CCipherContext context;
            // The key is opened from the main header with the passphrase, as a reader does, and
            // kept in mKey for the Python check and for comparing builds.
            EXPECT_TRUE(OpenArchiveKey(image.GetMainHeader(), passphrase, context).IsntError());
            mKey = test::KeyOf(context);
            // The stream is closed here only when the build succeeded.
            EXPECT_TRUE(output.Close().IsntError());
        }
        return error;
    }

    // Python and the extractor's reader both find `members` in the archive.
    void ExpectReads(const fs::path& archive, EFSLayout layout, const std::vector<Member>& members,
                     const std::string& layoutArguments, const std::map<std::string, std::string>& expect = {})
    {
        // Python checks the layout arguments and the header fields in `expect` against mKey, so
        // Pack must have run just before for the same archive.
        test::ExpectPythonReads(archive, members, kPassphrase, mKey, layoutArguments, expect, Host(""));

        CFileStream file;
        ASSERT_TRUE(file.Open(WindowsPath(archive).c_str(), CFILE_READ_ONLY).IsntError());
        CFSImage image(kPassphrase);
        ASSERT_TRUE(image.Open(file, layout).IsntError());
        // Asserting the count first keeps NextMember from stepping past the last member in the
        // loop below.
        ASSERT_EQ(image.GetMemberCount(), members.size());
        const SMemberInfo* member = nullptr;
        for (const Member& expected : members) {
            // Starting from null gives the first member; the loop requires members in the order
            // they were added.
            member = image.NextMember(member);
            EXPECT_EQ(member->mHeader.GetName(), expected.name);
            EXPECT_EQ(member->mHeader.GetAttributes(), expected.attributes);
            EXPECT_EQ(member->mHeader.GetDateTime(), expected.dateTime);
            test::CMemoryStream output;
            test::NoProgress progress;
            ASSERT_TRUE(image.ExtractMember(file, *member, output, progress).IsntError()) << expected.name;
            EXPECT_EQ(output.bytes, expected.attributes & 0x10 ? Bytes() : expected.data) << expected.name;
        }
    }

    Bytes mKey;
};

std::vector<Member> EveryKindOfMember()
{
    return {
        {"empty.txt", {}},
        {"dir", {}, 0x10},
        {"dir\\64k+1.bin", test::RandomBytes(65537, 2), 0x21},
        {"dir\\text.txt", test::TextBytes(300000, 4)},
        {"\xC3\xDC\xC2\xEB.txt", {'p', 'w'}}, // code page 936 for "密码"
        {"one", {0x42}},
    };
}

TEST_F(PackArchive, StandAloneAndAppendedReadInPythonAndTheReader)
{
    const std::vector<Member> members = EveryKindOfMember();
    test::NoProgress progress;
    {
        SCOPED_TRACE("stand-alone");
        const fs::path archive = Host("standalone.qfs");
        // Only this build sets the option flag, and extended.flags is expected to be 1; the first
        // member sits at 556, 44 bytes past the extended header at 512.
        ASSERT_TRUE(Pack(archive, FS_LAYOUT_STANDALONE, members, progress, kPassphrase, true).IsntError());
        ExpectReads(archive, FS_LAYOUT_STANDALONE, members, "--layout 1",
                    {{"main.offset", "0"}, {"extended.offset", "512"}, {"extended.flags", "1"},
                     {"members.0.offset", "556"}, {"members.0.stored", "0"}, {"members.0.crc", "0"},
                     {"members.1.stored", "0"}, {"members.5.link", "0"}});
    }
    // Programs that end off a cipher block, on one, and on a sector.
    for (const uint64_t stubLength : {70000u, 70001u, 70144u}) {
        SCOPED_TRACE(stubLength);
        Bytes stub = test::RandomBytes(stubLength, static_cast<uint32_t>(stubLength));
        const fs::path archive = Host("sfx" + std::to_string(stubLength));
        WriteHostFile(archive, stub);
        ASSERT_TRUE(Pack(archive, FS_LAYOUT_APPENDED, members, progress).IsntError());
        const Bytes bytes = ReadHostFile(archive);
        ASSERT_GT(bytes.size(), stubLength);
        EXPECT_TRUE(std::equal(stub.begin(), stub.end(), bytes.begin())) << "the program is unchanged";
        // Rounds the stub length up to a multiple of 16: 70000 and 70144 stay as they are, 70001
        // becomes 70016.
        const uint64_t extendedAt = (stubLength + 15) / 16 * 16;
        // The main header is expected 212 bytes before the file's end, and the first member 44
        // bytes past the extended header, as in the stand-alone case.
        ExpectReads(archive, FS_LAYOUT_APPENDED, members, "--layout 2 --stub-length " + std::to_string(stubLength),
                    {{"main.offset", std::to_string(bytes.size() - 212)},
                     {"extended.offset", std::to_string(extendedAt)},
                     {"members.0.offset", std::to_string(extendedAt + 44)}});
    }
}

TEST_F(PackArchive, TinyAndEmptyArchivesKeepTheirMainHeaderPastTheFiller)
{
    test::NoProgress progress;
    const std::vector<Member> tiny = {{"x", {'x'}}};
    const std::vector<Member> none;
    const std::tuple<const char*, std::vector<Member>, std::map<std::string, std::string>> cases[] = {
        {"tiny", tiny, {{"main.offset", "70512"}, {"extended.link", "70044"}, {"members.0.link", "0"}}},
        {"empty", none, {{"main.offset", "70512"}, {"extended.link", "0"}}},
    };
    for (const auto& [name, members, expect] : cases) {
        SCOPED_TRACE(name);
        const fs::path archive = Host(name);
        WriteHostFile(archive, test::RandomBytes(70000, 9));
        ASSERT_TRUE(Pack(archive, FS_LAYOUT_APPENDED, members, progress).IsntError());
        // The one-member and the empty archive both end at 70512 + 212, so here the main header's
        // place does not move with the members.
        EXPECT_EQ(fs::file_size(archive), 70512u + 212);
        ExpectReads(archive, FS_LAYOUT_APPENDED, members, "--stub-length 70000", expect);
    }
    const fs::path archive = Host("empty.qfs");
    ASSERT_TRUE(Pack(archive, FS_LAYOUT_STANDALONE, none, progress).IsntError());
    ExpectReads(archive, FS_LAYOUT_STANDALONE, none, "--layout 1", {{"extended.link", "0"}});
}

TEST_F(PackArchive, ATreeOfChineseNamesAndALargeRandomFile)
{
    // 200 files in ten folders; every name holds 乗, whose second byte in
    // code page 936 is a backslash.
    std::vector<Member> members;
    for (int folder = 0; folder < 10; ++folder) {
        const std::string folderName = "\x81\x5C\xCE\xC4\xBC\xFE" + std::to_string(folder); // 乗文件
        members.push_back({folderName, {}, 0x10});
        for (int file = 0; file < 20; ++file)
            members.push_back({folderName + "\\\x81\x5C" + std::to_string(file) + ".txt",
                               test::TextBytes(static_cast<size_t>(file) * 997, static_cast<uint32_t>(folder * 20 + file))});
    }
    // 10 << 20 is 10 MiB of random bytes.
    members.push_back({"large.bin", test::RandomBytes(10u << 20, 77)});
    test::NoProgress progress;
    const fs::path archive = Host("tree.qfs");
    ASSERT_TRUE(Pack(archive, FS_LAYOUT_STANDALONE, members, progress).IsntError());
    ExpectReads(archive, FS_LAYOUT_STANDALONE, members, "--layout 1");
}

TEST_F(PackArchive, EachBuildMakesANewKey)
{
    const std::vector<Member> members = {{"a", {'a'}}};
    test::NoProgress progress;
    ASSERT_TRUE(Pack(Host("first"), FS_LAYOUT_STANDALONE, members, progress).IsntError());
    const Bytes first = mKey;
    ASSERT_TRUE(Pack(Host("second"), FS_LAYOUT_STANDALONE, members, progress).IsntError());
    // Same members and passphrase, yet the keys differ, so the key is not a function of the
    // passphrase alone.
    EXPECT_NE(mKey, first);
    ExpectReads(Host("second"), FS_LAYOUT_STANDALONE, members, "--layout 1");
}

TEST_F(PackArchive, ReportsTheMembersNamesAndPercentages)
{
    const std::vector<Member> members = {
        {"dir\\\x81\x5C.txt", test::RandomBytes(150000, 5)}, // dir\乗.txt
        {"dir", {}, 0x10},
        {"e", {}},
    };
    CRecordedProgress progress;
    ASSERT_TRUE(Pack(Host("reports.qfs"), FS_LAYOUT_STANDALONE, members, progress).IsntError());
    // Flags 14 is 2 | 4 | 8 and 12 is 4 | 8; the overall percent goes 33, 66, 100 as each of the
    // three members ends; 43 and 87 are 65536 and 131072 of the first member's 150000 bytes,
    // rounded down; the folder sends no member percent, and the text is the name's file part only.
    const std::vector<SReport> expected = {
        {14, "", 0, 0},
        {2, "乗.txt", 0, 0}, {4, "", 0, 0}, {4, "", 43, 0}, {4, "", 87, 0}, {4, "", 100, 0}, {4, "", 100, 0},
        {12, "", 100, 33},
        {2, "dir", 0, 0}, {12, "", 100, 66},
        {2, "e", 0, 0}, {4, "", 0, 0}, {4, "", 100, 0}, {12, "", 100, 100},
    };
    EXPECT_EQ(progress.reports, expected);
}

TEST_F(PackArchive, TheFileNamePartIsTakenAfterDecoding)
{
    // A backslash byte inside a two-byte character does not split the name, while a drive prefix
    // and a forward slash do.
    const std::pair<const char*, const char*> cases[] = {
        {"a\\b\\c.txt", "c.txt"},   {"\x81\x5C", "乗"},        {"dir\\\x81\x5C\\x", "x"},
        {"Z:\\home\\sfx.exe", "sfx.exe"}, {"C:name", "name"},   {"plain", "plain"},
        {"a/b", "b"},               {"\xFF\\z", "z"},          {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(FSFileNamePart(path), name) << path;
}

// A failed build: its pair, and no main header anywhere in the file.
TEST_F(PackArchive, AFailureEndsTheBuildWithoutAMainHeader)
{
    // `answer` sees every report, once the sources are written, and gives
    // its pair.
    using Answer = std::function<CErrorState(const SReport&, const fs::path& sources)>;
    struct SCase {
        const char* name;
        std::vector<Member> members;
        Answer answer;
        CErrorState expected;
        std::string passphrase = kPassphrase;
    };
    const SCase cases[] = {
        {"missing source", {{"a", {'a'}}, {"gone", {'g'}}},
         [](const SReport& report, const fs::path& sources) {
             // Removed at the first report, after AddMember was given the file, so the failure
             // comes when the build opens it.
             if (report.flags == 14)
                 fs::remove(sources / "1");
             return CErrorState();
         },
         CErrorState(eQvtError_FileOpen, 2)},
        {"source shrinks", {{"big", test::RandomBytes(200000, 3)}},
         [](const SReport& report, const fs::path& sources) {
             // Cut to 70000 bytes as the member starts, so the build meets the end of the file
             // before the 200000 bytes it was given.
             if (report.flags == 4 && report.member == 0)
                 fs::resize_file(sources / "0", 70000);
             return CErrorState();
         },
         CErrorState(eQvtError_FileRead, 38)},
        {"cancel during the last member", {{"a", {'a'}}, {"b", test::RandomBytes(300000, 4)}},
         [](const SReport& report, const fs::path&) {
             // Only the large second member is expected to report a percent strictly between 0 and
             // 100, so the cancel lands inside it.
             const bool inside = report.flags == 4 && report.member > 0 && report.member < 100;
             return inside ? CErrorState(eQvtError_Cancelled) : CErrorState();
         },
         CErrorState(eQvtError_Cancelled)},
        {"passphrase of 255 bytes", {{"a", {'a'}}}, nullptr, CErrorState(eQvtError_InvalidArgument),
         std::string(255, 'p')},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordedProgress progress;
        if (c.answer)
            progress.answer = [&](const SReport& report) { return c.answer(report, Host("sources")); };
        const fs::path archive = Host("failed.qfs");
        const CErrorState error = Pack(archive, FS_LAYOUT_STANDALONE, c.members, progress, c.passphrase.c_str());
        // Code and system error are compared apart, so a failure shows which of the two differs.
        EXPECT_EQ(error.ErrorCode(), c.expected.ErrorCode());
        EXPECT_EQ(error.SystemError(), c.expected.SystemError());
        // Each case writes failed.qfs afresh, so this sees only the current case's output.
        EXPECT_FALSE(test::HasMainHeaderMagic(archive));
    }
}

// Headers the format cannot address: the extended header at 4 GiB, or the
// main header of an appended archive that would end past it.
TEST_F(PackArchive, AHeaderAtOrPast4GiBIsRefused)
{
    // Starts at 2^32 itself, and 300 bytes below it, where a main header would end past 2^32.
    for (const uint64_t start : {uint64_t{1} << 32, (uint64_t{1} << 32) - 300}) {
        SCOPED_TRACE(start);
        test::CMemoryStream output;
        output.discard = true;
        output.SetPosition(start);
        CFSImage image(kPassphrase);
        // A folder member needs no source file, so Host("a") need not exist.
        ASSERT_TRUE(image.AddMember("a", WindowsPath(Host("a")).c_str(), 0, 0x10).IsntError());
        const CQvtGlobalRandomPool pool;
        test::NoProgress progress;
        const CErrorState error =
            image.PackArchive(output, FS_LAYOUT_APPENDED, false, 1, 3, AES_ALGORITHM, 2, pool, progress);
        // Both starts are refused with the same code.
        EXPECT_EQ(error.ErrorCode(), eQvtError_OutOfRange);
        // Nothing plain was written after the filler.
        for (const auto& transfer : output.transfers)
            EXPECT_LT(transfer.position, start + 512 + 512) << transfer;
    }
}

} // namespace
} // namespace Qvt
