/*
 * Implements the two kernel routines through which the ASPI layer reaches the scripted storage
 * stack, plus the control-request handling behind them. A drive path is resolved to an SFakeDrive
 * by its letter under mMutex. Each control code is then answered from that drive's scripted
 * fields, and every pass-through except the layer's own 36-byte INQUIRY is recorded and handed to
 * the drive's responder. Device lookups either hand out per-letter devices or build one device per
 * system port, pointing at ownDriver or otherDriver. Each lookup bumps the reference counters that
 * tests compare against dereferences.
 */
#include "QvtDriver/QvtDriverNT/tests/AspiStorageFake.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Qvt::test {
namespace {

// The letter of "\??\X:", 0 for any other path.
char LetterOf(const Nt::UNICODE_STRING& path)
{
    const std::u16string text(path.Buffer, path.Length / 2);
    // Any other length or shape gives 0, which the callers then look up as a drive letter like any
    // other.
    if (text.size() != 6 || text.compare(0, 4, u"\\??\\") != 0 || text[5] != u':')
        return 0;
    // Only the low byte of the character is kept, so u'E' becomes 'E'.
    return static_cast<char>(text[4]);
}

} // namespace

// Looks the drive up under the lock, runs Control after releasing it, and wraps any non-success
// NTSTATUS as an eQvtError_DriverIop error carrying that status as its code.
CErrorState CFakeStorageLayer::SendIoctlToPath(const Nt::UNICODE_STRING& path, Nt::ULONG controlCode,
                                               Nt::PVOID input, Nt::ULONG inputLength, Nt::PVOID output,
                                               Nt::ULONG outputLength)
{
    SFakeDrive* drive = nullptr;
    {
        std::lock_guard lock(mMutex);
        auto found = drives.find(LetterOf(path));
        if (found != drives.end())
            drive = &found->second;
    }
    // An unknown letter fails the same way as a failing request, with STATUS_OBJECT_NAME_NOT_FOUND
    // as the code.
    const Nt::NTSTATUS status = drive == nullptr ? Nt::STATUS_OBJECT_NAME_NOT_FOUND
                                                 : Control(*drive, controlCode, input, inputLength, output,
                                                           outputLength);
    if (status != Nt::STATUS_SUCCESS)
        return CErrorState(eQvtError_DriverIop, static_cast<uint32_t>(status));
    return {};
}

Nt::NTSTATUS CFakeStorageLayer::Control(SFakeDrive& drive, Nt::ULONG controlCode, Nt::PVOID input,
                                        Nt::ULONG inputLength, Nt::PVOID output, Nt::ULONG outputLength)
{
    switch (controlCode) {
    case Nt::IOCTL_SCSI_GET_ADDRESS: {
        // The whole SCSI_ADDRESS must fit; the copy gets Length set here whatever the test stored
        // in address.
        if (outputLength < sizeof(Nt::SCSI_ADDRESS))
            return Nt::STATUS_BUFFER_TOO_SMALL;
        Nt::SCSI_ADDRESS address = drive.address;
        address.Length = sizeof(address);
        std::memcpy(output, &address, sizeof(address));
        return Nt::STATUS_SUCCESS;
    }
    case Nt::IOCTL_SCSI_GET_CAPABILITIES: {
        // A drive with no capabilitiesMask simulates an adapter that refuses this query.
        if (!drive.capabilitiesMask)
            return Nt::STATUS_INVALID_DEVICE_REQUEST;
        Nt::IO_SCSI_CAPABILITIES capabilities{};
        capabilities.Length = sizeof(capabilities);
        capabilities.AlignmentMask = *drive.capabilitiesMask;
        // A short output buffer receives a truncated structure rather than an error.
        std::memcpy(output, &capabilities, std::min<Nt::ULONG>(outputLength, sizeof(capabilities)));
        return Nt::STATUS_SUCCESS;
    }
    case Nt::IOCTL_STORAGE_QUERY_PROPERTY: {
        Nt::STORAGE_PROPERTY_QUERY query{};
        // Without a propertyMask, or with an input shorter than a full query, the request is
        // refused before the input is read.
        if (!drive.propertyMask || inputLength < sizeof(query))
            return Nt::STATUS_INVALID_DEVICE_REQUEST;
        std::memcpy(&query, input, sizeof(query));
        // Only the standard adapter-property query is answered; any other property or query type
        // is not supported.
        if (query.PropertyId != Nt::StorageAdapterProperty || query.QueryType != Nt::PropertyStandardQuery)
            return Nt::STATUS_NOT_SUPPORTED;
        Nt::STORAGE_ADAPTER_DESCRIPTOR descriptor{};
        descriptor.Version = descriptor.Size = sizeof(descriptor);
        descriptor.AlignmentMask = *drive.propertyMask;
        std::memcpy(output, &descriptor, std::min<Nt::ULONG>(outputLength, sizeof(descriptor)));
        return Nt::STATUS_SUCCESS;
    }
    case Nt::IOCTL_DISK_GET_DRIVE_GEOMETRY: {
        if (outputLength < sizeof(Nt::DISK_GEOMETRY))
            return Nt::STATUS_BUFFER_TOO_SMALL;
        Nt::DISK_GEOMETRY geometry{};
        geometry.BytesPerSector = drive.bytesPerSector;
        std::memcpy(output, &geometry, sizeof(geometry));
        return Nt::STATUS_SUCCESS;
    }
    // The eject is counted even when ejectStatus makes it fail.
    case Nt::IOCTL_STORAGE_EJECT_MEDIA:
        ++drive.ejects;
        return drive.ejectStatus;
    case Nt::IOCTL_SCSI_PASS_THROUGH_DIRECT: {
        Nt::SCSI_PASS_THROUGH_DIRECT request;
        // The output must be at least as long as the input, because the record and its sense area
        // are written back to output at the input's offsets.
        if (inputLength < sizeof(request) || outputLength < inputLength)
            return Nt::STATUS_INVALID_PARAMETER;
        std::memcpy(&request, input, sizeof(request));
        // The sense area must lie inside the input: an offset of 48 with 32 bytes of room needs an
        // inputLength of at least 80.
        if (request.Length != sizeof(request) || request.SenseInfoOffset + request.SenseInfoLength > inputLength)
            return Nt::STATUS_INVALID_PARAMETER;
        if (request.CdbLength == 0 || request.CdbLength > 16)
            return Nt::STATUS_INVALID_PARAMETER;
        SFakeCommand command;
        command.cdb.assign(request.Cdb, request.Cdb + request.CdbLength);
        command.dataIn = request.DataIn;
        command.data = static_cast<uint8_t*>(request.DataBuffer);
        command.length = request.DataTransferLength;
        command.senseRoom = request.SenseInfoLength;
        SFakeAnswer answer;
        // A 6-byte INQUIRY asking for 36 bytes, with a 36-byte transfer and no sense room, is
        // answered here. It is neither recorded nor given to respond; an INQUIRY of any other
        // shape goes to the responder.
        if (command.cdb.size() == 6 && command.cdb[0] == 0x12 && command.cdb[4] == 36 && command.length == 36 &&
                   request.SenseInfoLength == 0) {
            // The layer's own probe.
            std::memset(command.data, 0, command.length);
            // Byte 0 of the INQUIRY data is the device type, taken from inquiryType.
            command.data[0] = drive.inquiryType;
            answer.transferred = 36;
        } else {
            // The CDB is recorded before the responder runs, so it is kept even when respond is
            // empty or its answer fails.
            drive.received.push_back(command.cdb);
            // Without a responder the default answer stands: success, SCSI status 0, nothing
            // transferred and no sense.
            if (drive.respond)
                answer = drive.respond(command);
        }
        // A failing answer returns before anything is written back, so the caller's output is left
        // as it was.
        if (answer.status != Nt::STATUS_SUCCESS)
            return answer.status;
        request.ScsiStatus = answer.scsiStatus;
        request.DataTransferLength = answer.transferred;
        // Sense is cut to the room asked for: 18 sense bytes with 14 bytes of room copy 14 and
        // report SenseInfoLength 14.
        const size_t sense = std::min<size_t>(answer.sense.size(), request.SenseInfoLength);
        request.SenseInfoLength = static_cast<uint8_t>(sense);
        std::memcpy(output, &request, sizeof(request));
        std::copy_n(answer.sense.begin(), sense, static_cast<uint8_t*>(output) + request.SenseInfoOffset);
        return Nt::STATUS_SUCCESS;
    }
    default:
        return Nt::STATUS_INVALID_DEVICE_REQUEST;
    }
}

// Resolves either a "\Device\ScsiPortN" name or a drive-letter path to a device object, counting a
// reference for each success.
CErrorState CFakeStorageLayer::GetDeviceOfPath(const Nt::UNICODE_STRING& path, Nt::PDEVICE_OBJECT& device)
{
    std::lock_guard lock(mMutex);
    const std::u16string text(path.Buffer, path.Length / 2);
    const std::u16string portPrefix = u"\\Device\\ScsiPort";
    if (text.compare(0, portPrefix.size(), portPrefix) == 0) {
        ++portLookups;
        // The text after the prefix is read as a decimal port number: "\Device\ScsiPort2" gives 2.
        const uint32_t port = static_cast<uint32_t>(std::stoul(std::string(text.begin() + portPrefix.size(), text.end())));
        // The port devices are rebuilt whenever their count differs from portCount. Only index
        // ownPort points at ownDriver, so the default ownPort of -1 makes every port belong to
        // otherDriver.
        if (portDevices.size() != portCount) {
            portDevices.assign(portCount, Nt::DEVICE_OBJECT{});
            for (uint32_t i = 0; i < portCount; ++i)
                portDevices[i].DriverObject = static_cast<int32_t>(i) == ownPort ? &ownDriver : &otherDriver;
        }
        // A port number past portCount fails as a missing object.
        if (port >= portDevices.size())
            return CErrorState(eQvtError_DriverObject, static_cast<uint32_t>(Nt::STATUS_OBJECT_NAME_NOT_FOUND));
        device = &portDevices[port];
        ++references;
        return {};
    }
    const char letter = LetterOf(path);
    if (drives.count(letter) == 0)
        return CErrorState(eQvtError_DriverObject, static_cast<uint32_t>(Nt::STATUS_OBJECT_NAME_NOT_FOUND));
    // operator[] creates the letter's device on its first lookup; map nodes do not move, so the
    // returned pointer stays valid across later lookups.
    device = &mLetterDevices[letter];
    ++references;
    return {};
}

} // namespace Qvt::test
