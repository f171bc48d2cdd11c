// A storage stack the ASPI layer's tests script: drives behind letters, each
// with a SCSI address, the alignment masks its adapter reports, the device
// type its INQUIRY answers, and a responder for every other pass-through.
// The layer under test reaches it through its two kernel routines.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "QvtDriver/QvtDriverNT/AspiLayerNT.h"

namespace Qvt::test {

// What a responder sees and answers.
struct SFakeCommand {
    std::vector<uint8_t> cdb;    // CdbLength bytes (at most 16)
    uint8_t dataIn = 0;          // the record's direction
    uint8_t* data = nullptr;     // the mapped buffer
    uint32_t length = 0;         // DataTransferLength
    uint8_t senseRoom = 0;       // SenseInfoLength as asked
};
struct SFakeAnswer {
    Nt::NTSTATUS status = Nt::STATUS_SUCCESS; // of the request; not success: not carried out
    uint8_t scsiStatus = 0;
    uint32_t transferred = 0;
    std::vector<uint8_t> sense; // returned as sense, cut to the room asked for
};

struct SFakeDrive {
    Nt::SCSI_ADDRESS address{};
    std::optional<uint32_t> capabilitiesMask; // none: the request fails
    std::optional<uint32_t> propertyMask;
    uint8_t inquiryType = 5;
    uint32_t bytesPerSector = 2048;
    Nt::NTSTATUS ejectStatus = Nt::STATUS_SUCCESS;
    std::function<SFakeAnswer(const SFakeCommand&)> respond;
    // Every pass-through but the layer's own INQUIRY.
    std::vector<std::vector<uint8_t>> received;
    uint32_t ejects = 0;
};

class CFakeStorageLayer : public CQvtAspiLayerNT {
public:
    // Drives by letter.
    std::map<char, SFakeDrive> drives;
    // The ports the system counts, and which of them is the driver's own.
    Nt::ULONG portCount = 0;
    int32_t ownPort = -1;
    Nt::DRIVER_OBJECT ownDriver{};
    Nt::DRIVER_OBJECT otherDriver{};
    std::vector<Nt::DEVICE_OBJECT> portDevices;
    uint32_t portLookups = 0;
    // Device references taken and dropped.
    uint32_t references = 0;
    uint32_t dereferences = 0;

protected:
    CErrorState SendIoctlToPath(const Nt::UNICODE_STRING& path, Nt::ULONG controlCode, Nt::PVOID input,
                                Nt::ULONG inputLength, Nt::PVOID output, Nt::ULONG outputLength) override;
    CErrorState GetDeviceOfPath(const Nt::UNICODE_STRING& path, Nt::PDEVICE_OBJECT& device) override;
    void DereferenceDevice(Nt::PDEVICE_OBJECT) override { ++dereferences; }
    Nt::ULONG SystemScsiPortCount() override { return portCount; }
    Nt::PDRIVER_OBJECT OwnDriverObject() override { return &ownDriver; }

private:
    Nt::NTSTATUS Control(SFakeDrive& drive, Nt::ULONG controlCode, Nt::PVOID input, Nt::ULONG inputLength,
                         Nt::PVOID output, Nt::ULONG outputLength);

    std::mutex mMutex;
    // One device per letter, for the unit operations.
    std::map<char, Nt::DEVICE_OBJECT> mLetterDevices;
};

} // namespace Qvt::test
