// The core library beside the real driver host: the host program runs on the
// test's own state root with the NT driver over the storage stack, the
// library has the test's application and a driver interface, and file disks
// are made as the disk creator writes them. What a unit holds is read
// through its drive letter with Linux SCSI tools (the sg shim and the host's
// peer endpoint).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Base/Win32Types.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/RandomPool.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt {

class CQvtStream;
class CQvtUser;
class IQvtDriverAPI;

namespace test {

// The passphrase of every image these tests make.
inline constexpr const char* kDriverHostPassphrase = "Tr0ub4dor&3";

class DriverHostTest : public ControlFileTest {
protected:
    DriverHostTest();

    void SetUp() override;
    void TearDown() override;

    // What the host program starts with besides its root, and what the test
    // puts on its root before the host starts.
    virtual std::vector<std::string> HostOptions() const { return {"--sg-peer"}; }
    virtual void PrepareRoot() {}

    // An AES file disk `name`.qvt of `size` bytes with a passphrase user, its
    // data in `dataFiles` files of equal length (`name`.001, .002, ...):
    // `fill` writes every sector through the image's cipher stream.
    void CreateFileDisk(const std::string& name, uint64_t size, const char* passphrase, uint32_t dataFiles,
                        const std::function<CErrorState(CQvtStream& stream)>& fill);

    // An AES file disk of `size` bytes with a passphrase user and one data
    // file, as the disk creator writes it: zeros through the image's cipher
    // stream, then formatted FAT16.
    void CreateFatDisk(const std::string& name, uint64_t size, const char* passphrase);

    // The driver's units as it lists them, and the first of `kind`.
    std::vector<QvtDeviceListEntry> Units();
    bool FindUnit(uint32_t kind, QvtUnitAddress& unit);
    char DriveLetter(QvtUnitAddress unit);

    // Mounts `image` through the export, typing the passphrase into the
    // prompt (and ticking its read-only box when asked).
    CErrorState MountWithPassphrase(QvtUnitAddress unit, const std::string& image, CQvtUser* user = nullptr,
                                    bool tickReadOnly = false);

    // A Linux SCSI tool on the units' letters, through the sg shim.
    CommandResult Tool(const std::string& command) const;
    // Every block of the unit with `letter`, as READ(10) through the sg shim
    // gives it (64 KB a command), into the file `dump`.
    void Dump(char letter, const std::filesystem::path& dump, uint32_t blockSize) const;

    // Takes the image off `unit` through the export; the unit then holds none.
    void Unmount(QvtUnitAddress unit);
    // Starts the host again on the same root, after a test stopped it.
    void StartHostAgain();
    // Adds the host file `file` to the root folder of the FAT volume on the
    // unit with `letter` as `name`: the volume dumped into `volume`, the file
    // copied in with mtools, and the volume written back through WRITE(10).
    void CopyIntoUnit(char letter, const std::filesystem::path& volume, const std::filesystem::path& file,
                      const std::string& name) const;
    // A text of several clusters whose lines are all distinct, written as
    // note.txt into the test's folder.
    std::string WriteNote() const;
    // That mtools reads `note` from NOTE.TXT of the FAT volume `volume`.
    void ExpectNote(const std::filesystem::path& volume, const std::string& note) const;
    // That no piece of `text` lies in plain in the files `names`, wherever
    // it might start.
    void ExpectStoredOnlyEncrypted(const std::vector<std::string>& names, const std::string& text) const;

    std::filesystem::path Root() const { return StateRootPath(); }

    CQvtGlobalRandomPool mPool;
    CCipherContext mCipher;
    Nt::test::CHostProcess mHost;
    IQvtDriverAPI* mDriver = nullptr;
    Win32::HANDLE mMutex = nullptr;
};

} // namespace test
} // namespace Qvt
