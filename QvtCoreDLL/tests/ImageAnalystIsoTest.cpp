// The analyst's view of ".ISO" files: the extension rule, the synthetic
// CD-ROM mount info of cooked and raw images (judged by iso-info, isosize
// and cd-info), the DVD threshold, and every malformed file refused with
// -99936, no mount info left and no file left open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "Shared/Image/CdAddress.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"

namespace Qvt {
namespace {

using test::ERawForm;
using test::IsoBytes;
using test::kCookedSector;
using test::kRawSector;

// Every refused ISO shape is expected to give this code.
constexpr int32_t kNotIso = eQvtError_UnknownFormat;

// The cases show the rule. The text after the last dot, compared regardless of case, must be
// exactly QVT or ISO, and that dot must lie in the last path component, after any \, / or :. An
// empty name, a trailing dot, or extra or missing letters give Other.
TEST(ImageExtension, IsTheWholeUpperCasedTextFromTheNamesLastDot)
{
    const struct {
        const char* path;
        EImageExtension kind;
    } cases[] = {
        {"Z:\\images\\disk.QVT", EImageExtension::Qvt},
        {"disk.qvt", EImageExtension::Qvt},
        {"disk.Qvt", EImageExtension::Qvt},
        {"Z:/images/disc.iSo", EImageExtension::Iso},
        {".ISO", EImageExtension::Iso},
        {"C:.qvt", EImageExtension::Qvt},
        {"\x81\x5C.QVT", EImageExtension::Qvt}, // a name whose trail byte is a backslash
        {"a.QVT.bak", EImageExtension::Other},
        {"Z:\\x.QVT\\image", EImageExtension::Other}, // a dot in a folder name
        {"Z:\\x.ISO/image", EImageExtension::Other},
        {"C.ISO:stream", EImageExtension::Other},
        {"disk.QVTX", EImageExtension::Other},
        {"disk.QV", EImageExtension::Other},
        {"disk. QVT", EImageExtension::Other},
        {"disk", EImageExtension::Other},
        {"disk.", EImageExtension::Other},
        {"a.\x81\x5C", EImageExtension::Other},
        {"", EImageExtension::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetImageExtension(c.path), c.kind) << c.path;
}

class IsoAnalysis : public test::ControlFileTest {
protected:
    std::string Host(const std::string& name) const { return HostPath(name).string(); }

    // The xorriso image of a few files, made once per test.
    const IsoBytes& Cooked()
    {
        // The image is built only on the first call in a test; later calls reuse the cached bytes.
        // xorriso.iso stays on disk for the external readers.
        if (mCooked.empty()) {
            test::MakeCookedIso(test::StateRootPath(), Host("xorriso.iso"));
            mCooked = test::ReadHostFile(Host("xorriso.iso"));
        }
        return mCooked;
    }

    // Loads `name` as the mount road does; on failure checks that nothing
    // stays allocated or open.
    CErrorState Load(const std::string& name, std::unique_ptr<CQvtDeviceMountInfo>& mountInfo)
    {
        // A failed load must reset a mountInfo left over from an earlier call to null, since tests
        // reuse one pointer across loads.
        const size_t descriptors = test::OpenDescriptorCount();
        const CErrorState error = LoadImageMountInfo(StoredPath(name).c_str(), mountInfo);
        EXPECT_EQ(test::OpenDescriptorCount(), descriptors) << "a file left open";
        EXPECT_EQ(error.IsError(), mountInfo == nullptr);
        return error;
    }

    static const CQvtFileCdromMountInfo& Cd(const std::unique_ptr<CQvtDeviceMountInfo>& mountInfo)
    {
        // EXPECT rather than ASSERT, so a wrong type is reported but the cast below still happens.
        EXPECT_TRUE(mountInfo->IsFileCdromImageType());
        return static_cast<const CQvtFileCdromMountInfo&>(*mountInfo);
    }

    IsoBytes mCooked;
};

// This formats an LBA as mm:ss:ff through LbaToMsf. Per the expectations below, 150 sectors give a
// lead-out of 00:04:00, that is (150 + 150) / 75 seconds. And 358400 sectors give 79:40:50, since
// 358550 = 4780 * 75 + 50.
std::string Msf(int32_t lba)
{
    uint8_t m = 0, s = 0, f = 0;
    LbaToMsf(lba, &m, &s, &f);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", m, s, f);
    return text;
}

std::string PMsfOf(const CQvtEntity& entry)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", entry.PMin(), entry.PSec(), entry.PFrame());
    return text;
}

// An entry's fields in one line.
std::string Describe(const CQvtEntity& entry)
{
    char text[160];
    std::snprintf(text, sizeof text, "point %02x adr %02x pmsf %s mode %u bytes %u sectors %u-%u stored %u-%u at %llu",
                  entry.Point(), entry.AdrControl(), PMsfOf(entry).c_str(), entry.ModeWord(), entry.BytesPerSector(),
                  entry.StartSector(), entry.EndSector(), entry.FirstStoredSector(), entry.EndStoredSector(),
                  static_cast<unsigned long long>(entry.DataPosition()));
    return text;
}

std::vector<std::string> Entries(const CQvtFileCdromMountInfo& cd)
{
    std::vector<std::string> lines;
    // Only session 1 is walked, in GetEntityAfter order, which begins with points a0, a1 and a2.
    const CQvtSession* session = cd.SessionSet().GetSession(1);
    for (const CQvtEntity* entry = session->GetEntityAfter(nullptr); entry != nullptr;
         entry = session->GetEntityAfter(entry))
        lines.push_back(Describe(*entry));
    return lines;
}

// The table of contents as cd-info lists it: track 1 and the lead-out.
std::vector<std::string> CdInfoLines(const CQvtFileCdromMountInfo& cd)
{
    const CQvtSession* session = cd.SessionSet().GetSession(1);
    std::vector<std::string> lines;
    for (const CQvtEntity* entry = session->GetEntityAfter(nullptr); entry != nullptr;
         entry = session->GetEntityAfter(entry)) {
        if (entry->Point() == 1)
            lines.insert(lines.begin(), "1: " + PMsfOf(*entry) + " " + std::to_string(entry->StartSector()));
        if (entry->Point() == CQvtEntity::kPointLeadOut)
            lines.push_back("170: " + PMsfOf(*entry) + " " + std::to_string(session->EndSector()));
    }
    return lines;
}

TEST_F(IsoAnalysis, ACookedImageIsOneSessionOfOneDataTrackOverTheWholeFile)
{
    const IsoBytes& image = Cooked();
    const auto sectors = static_cast<uint32_t>(image.size() / kCookedSector);
    // The fixture as independent readers see it.
    std::vector<std::string> files = test::IsoInfoFiles(Host("xorriso.iso"));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"/docs", "/docs/notes.txt", "/docs/table.csv", "/readme.txt"}));
    ASSERT_EQ(test::IsoSizeSectors(Host("xorriso.iso")), sectors);

    std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
    ASSERT_EQ(Load("xorriso.iso", mountInfo), CErrorState());
    const CQvtFileCdromMountInfo& cd = Cd(mountInfo);
    EXPECT_STREQ(cd.ControlFilePath(), StoredPath("xorriso.iso").c_str());
    // Every size field equals the whole file. An image this small gets no cipher, no compression
    // and no DVD info.
    EXPECT_EQ(cd.TotalOrigionDataSize(), image.size());
    EXPECT_EQ(cd.DataStreamLength(), image.size());
    EXPECT_EQ(cd.UncompressedLength(), image.size());
    EXPECT_EQ(cd.CipherAlgorithm(), 0u);
    EXPECT_EQ(cd.CompressAlgorithm(), 0u);
    EXPECT_EQ(cd.CompressIndexInfoSet(), nullptr);
    EXPECT_EQ(cd.DVDMountInfo(), nullptr);
    EXPECT_EQ(cd.GetSectorCount(), sectors);

    ASSERT_EQ(cd.SessionSet().SessionCount(), 1);
    const CQvtSession* session = cd.SessionSet().GetSession(1);
    EXPECT_EQ(session->EndSector(), sectors);
    EXPECT_EQ(session->SubchannelPosition(), 0x00000000FFFFFFFFu);
    const std::string end = std::to_string(sectors);
    // Track 1 starts at 00:02:00, LBA 0 plus 150 frames. It is mode 66 with 2048-byte sectors
    // covering 0 to the sector count, and the a2 lead-out's PMSF is Msf(sectors).
    EXPECT_EQ(Entries(cd), (std::vector<std::string>{
                               "point a0 adr 14 pmsf 01:00:00 mode 0 bytes 0 sectors 0-0 stored 0-0 at 0",
                               "point a1 adr 14 pmsf 01:00:00 mode 0 bytes 0 sectors 0-0 stored 0-0 at 0",
                               "point a2 adr 14 pmsf " + Msf(static_cast<int32_t>(sectors)) +
                                   " mode 0 bytes 0 sectors 0-0 stored 0-0 at 0",
                               "point 01 adr 14 pmsf 00:02:00 mode 66 bytes 2048 sectors 0-" + end + " stored 0-" +
                                   end + " at 0",
                           }));

    // The single file entry is the ISO itself, at its full length.
    ASSERT_EQ(cd.FileInfoSet().FileInfoCount(), 1u);
    EXPECT_STREQ(cd.FileInfoSet().GetFileInfo(0).Path(), StoredPath("xorriso.iso").c_str());
    EXPECT_EQ(cd.FileInfoSet().GetFileInfo(0).StreamLength(), image.size());

    // A whole record the driver takes: it validates, and its blob reads
    // back into the same bytes.
    EXPECT_EQ(mountInfo->Validate(), CErrorState());
    // Exporting, importing and exporting again must give identical bytes.
    const test::Bytes blob = test::ExportOf(*mountInfo);
    CQvtMountInfo again;
    uint32_t used = 0;
    ASSERT_EQ(again.Import(blob.data(), static_cast<uint32_t>(blob.size()), used), CErrorState());
    EXPECT_EQ(test::ExportOf(again), blob);
}

TEST_F(IsoAnalysis, RawSectorsGiveTheirTrackFormatAndCdInfosTableOfContents)
{
    const struct {
        ERawForm form;
        uint16_t mode;
        const char* cueType;
        // Sector 16's user data starts after the 12-byte sync pattern and 4-byte header in Mode 1,
        // and after 8 more sub-header bytes in Form 1.
        uint32_t descriptorAt; // in a raw sector; 0: not checked
    } cases[] = {
        {ERawForm::Mode1, 986, "MODE1/2352", 16},
        {ERawForm::Form1, 764, "MODE2/2352", 24},
        {ERawForm::Form2, 253, "MODE2/2352", 0},
        {ERawForm::DifferingSubHeaders, 91, "MODE2/2352", 0},
    };
    const auto sectors = static_cast<uint32_t>(Cooked().size() / kCookedSector);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        IsoBytes raw = test::WrapRaw(Cooked(), c.form);
        test::WriteHostBytes(Host("raw.iso"), raw);
        std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
        ASSERT_EQ(Load("raw.iso", mountInfo), CErrorState());
        const CQvtFileCdromMountInfo& cd = Cd(mountInfo);
        // The total size counts raw bytes, but the end sector still counts sectors, the same as
        // the cooked image.
        EXPECT_EQ(cd.TotalOrigionDataSize(), raw.size());
        EXPECT_EQ(cd.SessionSet().GetSession(1)->EndSector(), sectors);
        // GetNextEntity(nullptr) is relied on here to give the data track.
        const CQvtEntity* track = cd.SessionSet().GetSession(1)->GetNextEntity(nullptr);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->ModeWord(), c.mode);
        EXPECT_EQ(track->BytesPerSector(), kRawSector);
        EXPECT_EQ(track->EndStoredSector(), sectors);

        const test::SCdInfo cdInfo = test::ReadWithCdInfo(Host("raw.iso"), c.cueType);
        EXPECT_EQ(CdInfoLines(cd), cdInfo.tracks);
        // iso-info's block count is compared only for forms whose descriptor position is known.
        if (c.descriptorAt != 0) {
            EXPECT_EQ(cdInfo.isoBlocks, sectors);
        }

        // Without its volume descriptor, a form that has one to check is
        // refused; the others are taken as before.
        raw[16 * kRawSector + (c.descriptorAt != 0 ? c.descriptorAt : 24)] = 0xFF;
        test::WriteHostBytes(Host("raw.iso"), raw);
        const CErrorState error = Load("raw.iso", mountInfo);
        if (c.descriptorAt != 0) {
            EXPECT_EQ(error.ErrorCode(), kNotIso);
        } else {
            ASSERT_EQ(error, CErrorState());
            EXPECT_EQ(Cd(mountInfo).SessionSet().GetSession(1)->GetNextEntity(nullptr)->ModeWord(), c.mode);
        }
    }
}

// Files made from the xorriso image by a recipe, and what their analysis
// gives: an error, or the track's sector size and mode, the lead-out and
// whether the medium is a DVD.
struct SIsoCase {
    const char* name;
    std::function<bool(const IsoBytes& cooked, const std::string& path)> make;
    int32_t error;
    uint32_t sectorSize = 0;
    uint16_t mode = 0;
    const char* leadOut = "";
    bool dvd = false;
};

// Pads with zeros or truncates to the given size.
IsoBytes Resized(IsoBytes bytes, size_t size)
{
    bytes.resize(size, 0);
    return bytes;
}

// Returns a copy with one byte changed; at must be below the size.
IsoBytes With(IsoBytes bytes, size_t at, uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

// Always returns true, so it fits the bool that make returns.
bool Write(const std::string& path, const IsoBytes& bytes)
{
    test::WriteHostBytes(path, bytes);
    return true;
}

TEST_F(IsoAnalysis, EdgesOfTheFileShapeAreTakenOrRefusedAsAWhole)
{
    const auto raw = [](const IsoBytes& cooked) { return test::WrapRaw(cooked, ERawForm::Mode1); };
    // Builds a file of `sectors` cooked sectors whose first 17 sectors, up to and including the
    // descriptor in sector 16, come from the image. MakeSparseImage's bool result is returned as
    // the case's.
    const auto sparse = [](uint64_t sectors) {
        return [sectors](const IsoBytes& cooked, const std::string& path) {
            return test::MakeSparseImage(path, Resized(cooked, 17 * kCookedSector), sectors, kCookedSector);
        };
    };
    // 358400 sectors are still a CD, while 358401 get DVD info. The refused cases cut the file
    // before sector 16's first 32 bytes, break the sector-size multiple, or set the raw mode byte
    // 15 to 0 or 3. Others break sector 16's sync, change the descriptor type byte to 2, or change
    // its version byte at +6 to 2.
    const SIsoCase cases[] = {
        {"150 cooked sectors",
         [](const IsoBytes& c, const std::string& p) { return Write(p, Resized(c, 150 * kCookedSector)); }, 0,
         kCookedSector, 66, "00:04:00"},
        {"358400 sectors, still a CD", sparse(358400), 0, kCookedSector, 66, "79:40:50", false},
        {"358401 sectors, a DVD", sparse(358401), 0, kCookedSector, 66, "79:40:51", true},
        {"150 raw sectors",
         [&](const IsoBytes& c, const std::string& p) { return Write(p, raw(Resized(c, 150 * kCookedSector))); }, 0,
         kRawSector, 986, "00:04:00"},
        {"empty", [](const IsoBytes&, const std::string& p) { return Write(p, {}); }, kNotIso},
        {"15 bytes", [](const IsoBytes& c, const std::string& p) { return Write(p, Resized(c, 15)); }, kNotIso},
        {"cooked, ends inside sector 16's first 32 bytes",
         [](const IsoBytes& c, const std::string& p) { return Write(p, Resized(c, 16 * kCookedSector + 31)); },
         kNotIso},
        {"raw, ends inside sector 16's first 32 bytes",
         [&](const IsoBytes& c, const std::string& p) { return Write(p, Resized(raw(c), 16 * kRawSector + 31)); },
         kNotIso},
        {"cooked size not a multiple of 2048",
         [](const IsoBytes& c, const std::string& p) { return Write(p, Resized(c, c.size() + 1)); }, kNotIso},
        {"raw size not a multiple of 2352",
         [&](const IsoBytes& c, const std::string& p) { return Write(p, Resized(raw(c), raw(c).size() + 2048)); },
         kNotIso},
        {"raw sector mode 0", [&](const IsoBytes& c, const std::string& p) { return Write(p, With(raw(c), 15, 0)); },
         kNotIso},
        {"raw sector mode 3", [&](const IsoBytes& c, const std::string& p) { return Write(p, With(raw(c), 15, 3)); },
         kNotIso},
        {"no sync pattern at sector 16",
         [&](const IsoBytes& c, const std::string& p) { return Write(p, With(raw(c), 16 * kRawSector + 5, 0)); },
         kNotIso},
        {"no primary volume descriptor",
         [](const IsoBytes& c, const std::string& p) { return Write(p, With(c, 16 * kCookedSector, 2)); }, kNotIso},
        {"a descriptor of another version",
         [](const IsoBytes& c, const std::string& p) { return Write(p, With(c, 16 * kCookedSector + 6, 2)); },
         kNotIso},
        {"sync pattern at the start of a cooked image",
         [](const IsoBytes& c, const std::string& p) {
             // Bytes 0 to 11 become the sync pattern (00, ten FF, 00) and byte 15 becomes mode 1.
             // The start then reads as a raw Mode 1 sector, and the file is refused rather than
             // read in either form.
             IsoBytes bytes = c;
             bytes[0] = 0;
             std::fill(bytes.begin() + 1, bytes.begin() + 11, 0xFF);
             bytes[11] = 0;
             bytes[15] = 1;
             return Write(p, bytes);
         },
         kNotIso},
    };
    for (const SIsoCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make(Cooked(), Host("case.iso")));
        std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
        const CErrorState error = Load("case.iso", mountInfo);
        ASSERT_EQ(error.ErrorCode(), c.error);
        // The file is removed before the checks, so a failing case does not leave a large sparse
        // file behind.
        std::remove(Host("case.iso").c_str());
        if (c.error != 0)
            continue;
        const CQvtFileCdromMountInfo& cd = Cd(mountInfo);
        const CQvtEntity* track = cd.SessionSet().GetSession(1)->GetNextEntity(nullptr);
        EXPECT_EQ(track->BytesPerSector(), c.sectorSize);
        EXPECT_EQ(track->ModeWord(), c.mode);
        // The walk assumes a lead-out entry exists; it stops at kPointLeadOut.
        const CQvtEntity* leadOut = cd.SessionSet().GetSession(1)->GetEntityAfter(nullptr);
        while (leadOut->Point() != CQvtEntity::kPointLeadOut)
            leadOut = cd.SessionSet().GetSession(1)->GetEntityAfter(leadOut);
        EXPECT_EQ(PMsfOf(*leadOut), c.leadOut);
        EXPECT_EQ(cd.DVDMountInfo() != nullptr, c.dvd);
        EXPECT_EQ(mountInfo->Validate(), CErrorState());
    }
}

TEST_F(IsoAnalysis, ASectorCountBeyond32BitsIsRefused)
{
    // 2^32 sectors of 2048 bytes: 8 TiB, sparse.
    const uint64_t sectors = uint64_t{1} << 32;
    if (!test::MakeSparseImage(Host("huge.iso"), Resized(Cooked(), 17 * kCookedSector), sectors, kCookedSector))
        GTEST_SKIP() << "the file system holds no file of 8 TiB";
    std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
    EXPECT_EQ(Load("huge.iso", mountInfo).ErrorCode(), kNotIso);
    std::remove(Host("huge.iso").c_str());
    // One sector fewer still fits.
    ASSERT_TRUE(test::MakeSparseImage(Host("huge.iso"), Resized(Cooked(), 17 * kCookedSector), sectors - 1,
                                      kCookedSector));
    ASSERT_EQ(Load("huge.iso", mountInfo), CErrorState());
    // 2^32 - 1 sectors fit and end at UINT32_MAX. A count this far beyond 358400 also gets DVD
    // info.
    EXPECT_EQ(Cd(mountInfo).SessionSet().GetSession(1)->EndSector(), UINT32_MAX);
    EXPECT_NE(Cd(mountInfo).DVDMountInfo(), nullptr);
    std::remove(Host("huge.iso").c_str());
}

TEST_F(IsoAnalysis, TheFileIsOpenedBeforeItsExtensionIsLookedAt)
{
    std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
    // The open comes first, so a missing file gives FileOpen with system error 2 whatever its
    // extension.
    const CErrorState missing = Load("missing.iso", mountInfo);
    EXPECT_EQ(missing.ErrorCode(), eQvtError_FileOpen);
    EXPECT_EQ(missing.SystemError(), 2u); // ERROR_FILE_NOT_FOUND
    EXPECT_EQ(Load("missing.txt", mountInfo).ErrorCode(), eQvtError_FileOpen);

    // Any other extension, after a successful open.
    Write(Host("image.txt"), Cooked());
    // An existing .txt file is opened and then refused as not an ISO.
    EXPECT_EQ(Load("image.txt", mountInfo).ErrorCode(), kNotIso);
    // The ISO type needs no file.
    uint32_t kind = 1;
    // The type of an .iso path comes from the extension alone, so the missing file still reports
    // the CD-ROM kind.
    EXPECT_EQ(GetImageType(StoredPath("missing.iso").c_str(), kind), CErrorState());
    EXPECT_EQ(kind, FILE_CDROM_IMAGE_TYPE);
}

} // namespace
} // namespace Qvt
