// The driver's half of the image-chain tests: its build of the image records
// and streams, reached through an interface that names nothing of either
// build, so that the user-mode half (which makes the images) can include it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace DriverChain {

using Bytes = std::vector<uint8_t>;

struct SResult {
    int32_t code = 0;
    uint32_t system = 0;
    bool Ok() const { return code == 0 && system == 0; }
};

// The driver build's factories for the test's life: implementation, cipher,
// compressor and image factory, and an ASPI layer whose drives all have
// sectors of `volumeSectorSize` bytes (0: a layer that cannot tell).
SResult Start(uint32_t volumeSectorSize = 512);
void Stop();

// A blob imported by the driver's records and the stream stack its image
// factory built over it.
class CStack {
public:
    ~CStack();

    // Imports `blob` and builds its stack; the files are opened unless
    // `skipOpen`, and the stack keeps the identity they opened with as the
    // image's owner. An empty key passes no key.
    static SResult Open(const Bytes& blob, const Bytes& key, bool skipOpen, std::unique_ptr<CStack>& stack);
    // The same while impersonating the process, as the mount service does.
    static SResult OpenAs(uint32_t processId, const Bytes& blob, const Bytes& key, std::unique_ptr<CStack>& stack);
    // A stack restored from a saved record and its "ImageOwner" record
    // (empty: no owner), without its files.
    static SResult Restore(const Bytes& blob, const Bytes& ownerRecord, std::unique_ptr<CStack>& stack);
    // The blob's import alone (used, the bytes consumed).
    static SResult Import(const Bytes& blob, uint32_t& used);

    // The open step a deferred image takes at its first request.
    SResult OpenFiles();
    // That step for a request of this process (the System process: a
    // request the host made itself).
    SResult OpenFilesFor(uint32_t requesterProcessId);
    // The "ImageOwner" record of the stack's owner; empty when unknown.
    Bytes OwnerRecord() const;
    bool ControlFileOpen() const;
    bool CompressIndexLoaded() const;

    uint64_t Length() const;
    SResult Read(uint64_t position, uint32_t length, uint8_t* out);
    SResult Write(uint64_t position, const uint8_t* data, uint32_t length);
    // A read in start-I/O, at dispatch level.
    SResult ReadAtDispatchLevel(uint64_t position, uint32_t length, uint8_t* out);
    // What the driver saves of the mount info.
    Bytes Export() const;
    // The driver's formatter entry, on this stack.
    SResult FormatMemDisk(uint32_t fileSystemChoice);

    struct SImpl;

private:
    explicit CStack(std::unique_ptr<SImpl> impl);
    std::unique_ptr<SImpl> mImpl;
};

// ---- On the test machine ----------------------------------------------------

// The driver as the test machine loads it (Nt::test::Machine::LoadDriver),
// with a disk unit at kDiskTarget and the driver's own image factory. Start
// is not called then: the driver's entry makes the factories.
inline constexpr uint8_t kDiskTarget = 2;
using DriverEntryFunction = int32_t (*)(void* driverObject, void* registryPath);
void InstallUnits();
void UninstallUnits();
// The driver's entry, as the machine takes it.
void* DriverEntryPoint();

// OpenImageChain over the blob and key, attached to the disk unit (saving
// its record when `save`); in the impersonation of `processId` when it is
// not 0, as the mount service does.
SResult MountOnDisk(const Bytes& blob, const Bytes& key, bool save, uint32_t processId = 0);
// OpenImageChain alone: its answer.
SResult OpenImageChain(const Bytes& blob, const Bytes& key, bool skipOpen);
// The disk unit's RestoreImageInfo.
SResult RestoreDisk();
// What the registry holds for the disk unit: "ImageInfo" and "ImageOwner"
// (empty when absent).
Bytes SavedImageInfo();
Bytes SavedImageOwner();

// The driver with the NT build's own pieces alone (its unit table and units,
// image chain, mount service and ASPI layer), as the host program loads it,
// for the loads that follow; the test then commands it through the control
// protocol.
void InstallOwnPieces();
void UninstallOwnPieces();
// A value the driver saved under the key "Device_00_TT_00" of the unit at
// `target` ("ImageInfo", "ImageOwner"); empty when absent.
Bytes SavedUnitValue(uint8_t target, const char16_t* name);
// The nodes in the loaded driver's timer list.
uint32_t ListedTimerNodes();

// A memory disk's stream over a mount info of `size` bytes, alone;
// `allocations`, the pool allocations its construction made.
SResult MakeMemDiskStream(uint64_t size, bool paged, uint64_t& allocations);

} // namespace DriverChain
