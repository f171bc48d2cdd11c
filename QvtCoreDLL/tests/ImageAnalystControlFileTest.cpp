// The analyst's view of control files (".QVT"): the kind and the main header,
// the mount info with its data files made absolute, the format's errors,
// and the unlocking of passphrase and public-key users (a key on a SoftHSM2
// token, through the public-key library) into the key export, with the key
// buffer wiped on every failure. The exports are called through the
// library, as the programs call them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "External/Halvorn/tests/TokenFixture.h"
#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "Shared/Image/HalvornKeyLibrary.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

using test::Bytes;
using namespace Qvt::Core;

// Every control file made here describes an image of 1 << 20 = 1,048,576 bytes, in both its header
// and its mount info.
constexpr uint64_t kImageSize = 1 << 20;
// A successful unlock is expected to report this many bytes in keyLength, and KeyExportOf asks the
// cipher for exactly this many. SKeyBuffer::Export compares only this prefix of a larger buffer.
constexpr uint32_t kKeyExportSize = 144;

// The helpers write control files into the fixture's folder through WriteChain, and the tests read
// them back by StoredPath. mPool supplies randomness only when a passphrase user is created.
class ControlFileAnalysis : public test::ControlFileTest {
protected:
    // A file disk with its data files named relative to the control file,
    // encrypted with a passphrase user unless `passphrase` is null.
    void CreateFileDisk(const std::string& name, const char* passphrase, CCipherContext* cipher = nullptr)
    {
        // This is the fallback context used when the caller passes none. A caller that passes its
        // own cipher can later compare KeyExportOf(cipher) with what an unlock returns.
        CCipherContext own;
        CQvControlFile control(test::FixedClock);
        // Without a passphrase the file gets no algorithm and mode 0. With one it gets AES in CBC
        // mode, and the same pair is given to the mount info below so that header and mount info
        // agree.
        const int32_t cipherId = passphrase != nullptr ? AES_ALGORITHM : NO_ALGORITHM;
        ASSERT_EQ(control.Create(FILE_DISK_IMAGE_TYPE, "Disk", 2, cipherId, passphrase ? CBC_MODE : 0, 0, kImageSize,
                                 false, passphrase, "owner", nullptr, nullptr, nullptr, &mPool,
                                 cipher != nullptr ? cipher : &own),
                  CErrorState());
        auto mountInfo = test::FileDiskMountInfo(kImageSize, static_cast<uint32_t>(cipherId), passphrase ? CBC_MODE : 0);
        auto& disk = static_cast<CQvtFileDeviceMountInfo&>(*mountInfo->DeviceMountInfo());
        // Data paths are stored relative to the control file, with backslashes. The load test
        // expects "data\\disk.001" beside images/disk.qvt to become the images folder followed by
        // \data\disk.001.
        ASSERT_EQ(disk.FileInfoSet().GetFileInfo(0).SetPath("data\\disk.001"), CErrorState());
        CQvtFileInfo* second = nullptr;
        // This appends a second file entry, so the set holds two; the load test checks that count.
        // The ".." in its path climbs out of the control file's folder.
        ASSERT_EQ(disk.FileInfoSet().AddFileInfo(512, &second), CErrorState());
        ASSERT_EQ(second->SetPath("..\\spare\\disk.002"), CErrorState());
        // The mount info must be set before WriteChain so that its header is part of the written
        // chain. The damaged-file test leaves this step out to get eQvtError_HeaderMissing.
        ASSERT_EQ(control.SetMountInfo(*mountInfo, true), CErrorState());
        WriteChain(control, name);
    }

    // A control file of `deviceType` without a cipher.
    void CreatePlain(const std::string& name, uint32_t deviceType)
    {
        CQvControlFile control(test::FixedClock);
        ASSERT_EQ(control.Create(deviceType, "Plain", 0, NO_ALGORITHM, 0, 0, kImageSize, false, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
                  CErrorState());
        // Any device type other than a memory disk or a file disk gets CD-ROM mount info with a
        // sector count of 0.
        const auto mountInfo = deviceType == MEM_DISK_IMAGE_TYPE   ? test::MemDiskMountInfo(kImageSize)
                               : deviceType == FILE_DISK_IMAGE_TYPE ? test::FileDiskMountInfo(kImageSize, 0, 0)
                                                                    : test::CdMountInfo(0);
        ASSERT_EQ(control.SetMountInfo(*mountInfo, true), CErrorState());
        WriteChain(control, name);
    }

    CQvtGlobalRandomPool mPool;
};

// The mount info through the exports; on failure nothing is returned and no
// file stays open.
CErrorState LoadThroughExport(const std::string& path, CQvtDeviceMountInfo*& mountInfo)
{
    // Counting descriptors before the call lets any descriptor the export leaves open show up as a
    // difference afterwards.
    const size_t descriptors = test::OpenDescriptorCount();
    // Both outputs are preset to values the export must overwrite: mountInfo to the non-null
    // sentinel 1, and error to (1, 1). On failure mountInfo has to come back null, and on success
    // the error has to be cleared.
    mountInfo = reinterpret_cast<CQvtDeviceMountInfo*>(1);
    CErrorState error(1, 1);
    EXPECT_EQ(QvtLoadImageMountInfo(&error, path.c_str(), &mountInfo), &error);
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors) << "a file left open";
    // An error is reported exactly when no mount info is returned, in both directions.
    EXPECT_EQ(error.IsError(), mountInfo == nullptr);
    return error;
}

TEST_F(ControlFileAnalysis, TheMountInfoNamesItsDataFilesFromTheControlFilesFolder)
{
    // The control file goes into a subfolder, so a resolved path that wrongly used the working
    // folder would not match the expected one.
    std::filesystem::create_directories(HostPath("images"));
    CreateFileDisk("images/disk.qvt", nullptr);
    const std::string controlFile = StoredPath("images/disk.qvt");

    CQvtDeviceMountInfo* mountInfo = nullptr;
    ASSERT_EQ(LoadThroughExport(controlFile, mountInfo), CErrorState());
    ASSERT_TRUE(mountInfo->IsFileDiskImageType());
    EXPECT_STREQ(mountInfo->ControlFilePath(), controlFile.c_str());
    const auto& files = static_cast<const CQvtFileDeviceMountInfo*>(mountInfo)->FileInfoSet();
    ASSERT_EQ(files.FileInfoCount(), 2u);
    EXPECT_EQ(std::string(files.GetFileInfo(0).Path()), StoredPath("images") + "\\data\\disk.001");
    // "..\\spare\\disk.002", taken from the images folder, must resolve to the sibling folder
    // spare with the ".." collapsed.
    EXPECT_EQ(std::string(files.GetFileInfo(1).Path()), StoredPath("spare") + "\\disk.002");
    // Mount info returned by the export is released through QvtFreeMountInfo, the export's own
    // free.
    QvtFreeMountInfo(mountInfo);

    // The mount road reads the control file once and takes its mount info
    // under the path it was given.
    CQvControlFile control;
    // A null user asks only that the control file be opened and read.
    ASSERT_EQ(OpenControlFileForUser(controlFile.c_str(), control, nullptr), CErrorState());
    std::unique_ptr<CQvtDeviceMountInfo> taken;
    // TakeMountInfo resolves the data paths against the path it is handed, not the path the file
    // was read from. So Y:\moved\disk.qvt yields Y:\moved\data\disk.001.
    ASSERT_EQ(TakeMountInfo("Y:\\moved\\disk.qvt", control, taken), CErrorState());
    EXPECT_STREQ(taken->ControlFilePath(), "Y:\\moved\\disk.qvt");
    EXPECT_STREQ(static_cast<const CQvtFileDeviceMountInfo&>(*taken).FileInfoSet().GetFileInfo(0).Path(),
                 "Y:\\moved\\data\\disk.001");
}

TEST_F(ControlFileAnalysis, ADamagedControlFileGivesTheFormatsErrorAndNoMountInfo)
{
    CreatePlain("plain.qvt", MEM_DISK_IMAGE_TYPE);
    // These are the bytes of a valid file; each damaged case below is derived from them.
    const Bytes good = FileBytes("plain.qvt");
    // A chain of the main header and two users, without a mount-info
    // header.
    CQvControlFile noMountInfo(test::FixedClock);
    CCipherContext cipher;
    ASSERT_EQ(noMountInfo.Create(FILE_DISK_IMAGE_TYPE, "d", 1, AES_ALGORITHM, CBC_MODE, 0, kImageSize, false, "p",
                                 "owner", nullptr, nullptr, nullptr, &mPool, &cipher),
              CErrorState());
    // This chain is well formed but has no mount-info header, because SetMountInfo is never
    // called.
    WriteChain(noMountInfo, "no-mount-info.qvt");

    // Every malformed shape gives HeaderMalformed: a flipped byte, a file cut to 300 bytes, or an
    // empty file. A chain that parses but lacks the mount-info header gives HeaderMissing instead.
    const struct {
        const char* name;
        Bytes bytes;
        int32_t error;
    } cases[] = {
        {"bad magic", [&] { Bytes b = good; b[0] ^= 1; return b; }(), eQvtError_HeaderMalformed},
        {"bad CRC", [&] { Bytes b = good; b[100] ^= 1; return b; }(), eQvtError_HeaderMalformed},
        {"truncated", Bytes(good.begin(), good.begin() + 300), eQvtError_HeaderMalformed},
        {"empty", Bytes{}, eQvtError_HeaderMalformed},
        {"no mount-info header", FileBytes("no-mount-info.qvt"), eQvtError_HeaderMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same case.qvt, so no file from an earlier case survives into a
        // later one.
        WriteHostFile("case.qvt", c.bytes);
        CQvtDeviceMountInfo* mountInfo = nullptr;
        // Besides the code, LoadThroughExport checks that each damaged file leaves no descriptor
        // open and no mount info behind.
        EXPECT_EQ(LoadThroughExport(StoredPath("case.qvt"), mountInfo).ErrorCode(), c.error);
    }
}

TEST_F(ControlFileAnalysis, TheImageTypeIsTheMainHeadersDeviceTypeOrTheIsoKind)
{
    // The mixed-case extensions show that .qvt is matched regardless of case.
    CreatePlain("memory.QVT", MEM_DISK_IMAGE_TYPE);
    CreatePlain("disk.qvt", FILE_DISK_IMAGE_TYPE);
    CreatePlain("disc.Qvt", FILE_CDROM_IMAGE_TYPE);
    Bytes unknown = FileBytes("disk.qvt");
    // The word at offset 36 is overwritten and the first 256 bytes are resealed. As the
    // UnknownFormat expectation shows, the header still passes its checks but its device type is
    // not a known one.
    test::PutLE32(unknown, 36, 0x12345678);
    test::Reseal(unknown, 0, 256);
    WriteHostFile("unknown.qvt", unknown);
    // These are valid control-file bytes under a .txt name; they are refused by extension alone.
    WriteHostFile("disk.txt", FileBytes("disk.qvt"));

    // "missing.iso" gets the CD-ROM kind although no file exists. "missing.qvt" gets FileOpen with
    // system error 2. Wrong extensions get InvalidArgument, and on every failure kind is reset to
    // 0.
    const struct {
        const char* name;
        CErrorState error;
        uint32_t kind;
    } cases[] = {
        {"memory.QVT", {}, MEM_DISK_IMAGE_TYPE},
        {"disk.qvt", {}, FILE_DISK_IMAGE_TYPE},
        {"disc.Qvt", {}, FILE_CDROM_IMAGE_TYPE},
        {"missing.iso", {}, FILE_CDROM_IMAGE_TYPE},
        {"unknown.qvt", CErrorState(eQvtError_UnknownFormat), 0},
        {"missing.qvt", CErrorState(eQvtError_FileOpen, 2), 0},
        {"disk.txt", CErrorState(eQvtError_InvalidArgument), 0},
        {"disk.qvt.bak", CErrorState(eQvtError_InvalidArgument), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CErrorState error(1, 1);
        // Kind starts at 1 so that each case shows the export wrote it.
        uint32_t kind = 1;
        EXPECT_EQ(QvtGetImageType(&error, StoredPath(c.name).c_str(), &kind), &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(kind, c.kind);
    }

    CQvtMainHeader mainHeader;
    CErrorState error(1, 1);
    // Reading the main header of a CD-ROM control file yields FILE_CDROM_IMAGE_TYPE as its device
    // type.
    EXPECT_EQ(QvtReadImageMainHeader(&error, StoredPath("disc.Qvt").c_str(), &mainHeader), &error);
    EXPECT_EQ(error, CErrorState());
    EXPECT_EQ(mainHeader.DeviceType(), FILE_CDROM_IMAGE_TYPE);
    // The export returns the error pointer it was given, so dereferencing the result compares the
    // error itself.
    EXPECT_EQ(*QvtReadImageMainHeader(&error, StoredPath("missing.qvt").c_str(), &mainHeader),
              CErrorState(eQvtError_FileOpen, 2));
}

// ---- Unlocking -----------------------------------------------------------------

// A key buffer filled with a marker, so a wipe shows.
struct SKeyBuffer {
    // The default 255 bytes exceed the 144-byte export. Wiped checks every byte, so a failed
    // unlock must clear the whole buffer, not just its first 144 bytes.
    explicit SKeyBuffer(size_t size = 255) : bytes(size, 0xA5) {}
    uint8_t* Data() { return bytes.data(); }
    uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
    bool Wiped() const { return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }); }
    // This requires a buffer of at least kKeyExportSize bytes.
    Bytes Export() const { return Bytes(bytes.begin(), bytes.begin() + kKeyExportSize); }
    Bytes bytes;
};

// The cipher context's own export is the reference that every unlocked buffer is compared to.
Bytes KeyExportOf(const CCipherContext& cipher)
{
    Bytes bytes(kKeyExportSize);
    EXPECT_EQ(cipher.ExportKey(bytes.data(), kKeyExportSize), CErrorState());
    return bytes;
}

// A null passphrase is passed with length 0. A null helper and a null user make this the
// passphrase-user route. keyLength is preset to 1 so that a failure's reset to 0 is visible.
CErrorState UnlockThroughExport(const std::string& path, const char* passphrase, SKeyBuffer& key, uint32_t& keyLength)
{
    CErrorState error(1, 1);
    keyLength = 1;
    EXPECT_EQ(QvtUnlockImage(&error, path.c_str(), passphrase, passphrase ? static_cast<uint32_t>(std::strlen(passphrase)) : 0,
                             key.Data(), key.Size(), &keyLength, nullptr, nullptr),
              &error);
    return error;
}

TEST_F(ControlFileAnalysis, APassphraseUserUnlocksToTheImagesKeyExport)
{
    CCipherContext cipher;
    CreateFileDisk("secret.qvt", "right", &cipher);
    const std::string path = StoredPath("secret.qvt");

    SKeyBuffer key;
    uint32_t keyLength = 0;
    // A wrong passphrase zeroes keyLength and wipes all 255 bytes of the buffer.
    EXPECT_EQ(UnlockThroughExport(path, "wrong", key, keyLength).ErrorCode(), eQvtError_WrongPassphrase);
    EXPECT_EQ(keyLength, 0u);
    EXPECT_TRUE(key.Wiped());
    // A null passphrase counts as the empty text, which does not match "right".
    EXPECT_EQ(UnlockThroughExport(path, nullptr, key, keyLength).ErrorCode(), eQvtError_WrongPassphrase);

    ASSERT_EQ(UnlockThroughExport(path, "right", key, keyLength), CErrorState());
    EXPECT_EQ(keyLength, kKeyExportSize);
    EXPECT_EQ(key.Export(), KeyExportOf(cipher));

    // A buffer one byte short.
    SKeyBuffer small(kKeyExportSize - 1);
    EXPECT_EQ(UnlockThroughExport(path, "right", small, keyLength).ErrorCode(), eQvtError_BufferTooSmall);
    EXPECT_TRUE(small.Wiped());
    EXPECT_EQ(keyLength, 0u);

    // Only ".QVT" paths are control files.
    WriteHostFile("secret.iso", FileBytes("secret.qvt"));
    EXPECT_EQ(UnlockThroughExport(StoredPath("secret.iso"), "right", key, keyLength).ErrorCode(),
              eQvtError_InvalidArgument);
    EXPECT_EQ(UnlockThroughExport(StoredPath("missing.qvt"), "right", key, keyLength),
              CErrorState(eQvtError_FileOpen, 2));
}

// The user filled in by OpenControlFileForUser ends each unlock with its ciphering disabled. The
// same object can therefore be tried again, first with a wrong passphrase and then with the right
// one.
TEST_F(ControlFileAnalysis, TheMountRoadsUserIsLockedAgainAfterItsKeyIsExported)
{
    CCipherContext cipher;
    CreateFileDisk("secret.qvt", "right", &cipher);
    CQvControlFile control;
    CQvtUser user;
    ASSERT_EQ(OpenControlFileForUser(StoredPath("secret.qvt").c_str(), control, &user), CErrorState());
    ASSERT_TRUE(user.IsAssigned());

    SKeyBuffer key;
    uint32_t keyLength = 0;
    // The length 5 is strlen("right"); the text is passed with an explicit length.
    ASSERT_EQ(UnlockUserToKeyExport(control, "right", 5, key.Data(), key.Size(), &keyLength, nullptr, &user),
              CErrorState());
    EXPECT_EQ(key.Export(), KeyExportOf(cipher));
    EXPECT_FALSE(user.IsCipheringEnabled());
    // A try after a wrong passphrase, with the same user.
    EXPECT_EQ(UnlockUserToKeyExport(control, "wrong", 5, key.Data(), key.Size(), &keyLength, nullptr, &user)
                  .ErrorCode(),
              eQvtError_WrongPassphrase);
    ASSERT_EQ(UnlockUserToKeyExport(control, "right", 5, key.Data(), key.Size(), &keyLength, nullptr, &user),
              CErrorState());
    EXPECT_EQ(key.Export(), KeyExportOf(cipher));
}

TEST_F(ControlFileAnalysis, ANullPassphraseIsTheEmptyText)
{
    CCipherContext cipher;
    // The file is made with the empty passphrase, and unlocking it with null and length 0 must
    // give its key.
    CreateFileDisk("empty.qvt", "", &cipher);
    CQvControlFile control;
    ASSERT_EQ(OpenControlFileForUser(StoredPath("empty.qvt").c_str(), control, nullptr), CErrorState());
    SKeyBuffer key;
    uint32_t keyLength = 0;
    ASSERT_EQ(UnlockUserToKeyExport(control, nullptr, 0, key.Data(), key.Size(), &keyLength, nullptr, nullptr),
              CErrorState());
    EXPECT_EQ(key.Export(), KeyExportOf(cipher));
}

TEST_F(ControlFileAnalysis, AControlFileWithACipherAndNoUsersHasNoOneToUnlock)
{
    CQvControlFile control(test::FixedClock);
    ASSERT_EQ(control.Create(FILE_DISK_IMAGE_TYPE, "Disk", 1, NO_ALGORITHM, 0, 0, kImageSize, false, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
              CErrorState());
    // The cipher is set after a Create with NO_ALGORITHM, so no user is made, yet the header and
    // mount info claim AES in CBC mode.
    control.SetCipherAlgorithm(AES_ALGORITHM);
    control.SetCipherMode(CBC_MODE);
    ASSERT_EQ(control.SetMountInfo(*test::FileDiskMountInfo(kImageSize, AES_ALGORITHM, CBC_MODE), true),
              CErrorState());
    WriteChain(control, "nobody.qvt");

    SKeyBuffer key;
    uint32_t keyLength = 0;
    // With a cipher but no user, both the export and OpenControlFileForUser give InvalidArgument,
    // and the user stays unassigned.
    EXPECT_EQ(UnlockThroughExport(StoredPath("nobody.qvt"), "any", key, keyLength).ErrorCode(),
              eQvtError_InvalidArgument);
    CQvControlFile read;
    CQvtUser user;
    EXPECT_EQ(OpenControlFileForUser(StoredPath("nobody.qvt").c_str(), read, &user).ErrorCode(),
              eQvtError_InvalidArgument);
    EXPECT_FALSE(user.IsAssigned());
}

TEST_F(ControlFileAnalysis, APublicKeyUserAndThePassphraseUserUnlockToTheSameExport)
{
    // Key A of the library's test tokens, on "卡一" with PIN 1234, behind
    // the real library in a session the host opened.
    Halvorn::test::CTokenFixture tokens;
    CDynHalvornHelper holder;
    holder.SetLibraryPath(Halvorn::test::WindowsPath(HALVORN_LIBRARY));
    ASSERT_NE(holder.GetBinding(), nullptr);
    // The session is opened in the holder's slot with the SoftHSM2 module before any unlock, as
    // the host would open it.
    ASSERT_EQ(CDynHalvorn::Call(holder.GetBinding()->HalvornOpenSession, holder.SessionSlot(),
                                Halvorn::test::WindowsPath(Halvorn::test::kSoftHsmModule).c_str()),
              kHalvornOk);

    CCipherContext cipher;
    CreateFileDisk("both.qvt", "admin", &cipher);
    const std::string path = StoredPath("both.qvt");
    // The public-key user is built in memory from the same cipher context and handed straight to
    // QvtUnlockImage; it is not written into both.qvt.
    CHalvornKeyLibrary library(holder);
    CQvtUser publicKeyUser;
    ASSERT_EQ(publicKeyUser.CreatePublicKeyUser(cipher, &library, Halvorn::test::KeyA().data(), false, false),
              CErrorState());

    // On every call, keyLength must be 144 on success and 0 on failure.
    const auto unlock = [&](const char* secret, SKeyBuffer& key, CDynHalvornHelper* helper, CQvtUser* user) {
        CErrorState error(1, 1);
        uint32_t keyLength = 1;
        QvtUnlockImage(&error, path.c_str(), secret, static_cast<uint32_t>(std::strlen(secret)), key.Data(),
                       key.Size(), &keyLength, helper, user);
        EXPECT_EQ(keyLength, error.IsntError() ? kKeyExportSize : 0);
        return error;
    };
    SKeyBuffer passphraseKey;
    ASSERT_EQ(unlock("admin", passphraseKey, nullptr, nullptr), CErrorState());
    SKeyBuffer publicKey;
    // A wrong PIN gives WrongPassphrase and wipes the key buffer.
    EXPECT_EQ(unlock("4321", publicKey, &holder, &publicKeyUser), CErrorState(eQvtError_WrongPassphrase));
    EXPECT_TRUE(publicKey.Wiped());
    ASSERT_EQ(unlock("1234", publicKey, &holder, &publicKeyUser), CErrorState());
    // The passphrase route and the public-key route both yield the same export, equal to the
    // cipher's own.
    EXPECT_EQ(publicKey.Export(), passphraseKey.Export());
    EXPECT_EQ(publicKey.Export(), KeyExportOf(cipher));
}

TEST_F(ControlFileAnalysis, APublicKeyUsersKeyIsLookedUpBeforeTheUserIsTried)
{
    CCipherContext cipher;
    CreateFileDisk("secret.qvt", "admin", &cipher);
    CQvControlFile control;
    ASSERT_EQ(OpenControlFileForUser(StoredPath("secret.qvt").c_str(), control, nullptr), CErrorState());
    test::FakeKeyLibrary library;
    // The remaining bytes of the id are zero. The library is given a key under this id with
    // "1234", the secret the unlock then passes.
    const uint8_t keyId[kPublicKeyIdSize] = {7, 1, 2};
    library.keys[test::FakeKeyLibrary::Id(keyId)] = {true, "1234"};
    CQvtUser publicKeyUser;
    ASSERT_EQ(publicKeyUser.CreatePublicKeyUser(cipher, &library, keyId, false, false), CErrorState());

    SKeyBuffer key;
    uint32_t keyLength = 0;
    // Calls recorded while the user was created are dropped, so the first call left belongs to the
    // unlock and must be GetKeyInfo.
    library.calls.clear();
    ASSERT_EQ(UnlockUserToKeyExport(control, "1234", 4, key.Data(), key.Size(), &keyLength, &library,
                                    &publicKeyUser),
              CErrorState());
    ASSERT_FALSE(library.calls.empty());
    EXPECT_EQ(library.calls.front(), "GetKeyInfo");
    EXPECT_EQ(key.Export(), KeyExportOf(cipher));

    // A key the library does not know ends the unlock with its answer, and
    // the key exported before is wiped.
    library.keys.clear();
    EXPECT_EQ(UnlockUserToKeyExport(control, "1234", 4, key.Data(), key.Size(), &keyLength, &library,
                                    &publicKeyUser),
              CErrorState(eQvtError_PublicKey, static_cast<uint32_t>(-499990)));
    EXPECT_TRUE(key.Wiped());
    EXPECT_EQ(keyLength, 0u);
}

} // namespace
} // namespace Qvt
