// The machine's real optical drives, reached through their Linux SCSI
// generic nodes with SG_IO. The host probes the nodes its configuration
// names once, when it starts: each node that opens and says (SG_GET_SCSI_ID)
// it is a CD/DVD drive keeps its Linux address, the host number standing as
// its port number, and the alignment mask sysfs gives its queue. A
// pass-through opens the node again with the calling thread's rights, so
// that for an impersonated sender the node's mode and group decide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

struct sg_io_hdr;

namespace Nt::Host {

// The nodes "config/optical-drives" of the state root names, one path a
// line ('#' starts a comment); without the file /dev/sg0 to /dev/sg31.
std::vector<std::string> ConfiguredSgNodes();

struct SSgDrive {
    std::string node;
    UCHAR port = 0; // the Linux host number
    UCHAR pathId = 0;
    UCHAR targetId = 0;
    UCHAR lun = 0;
    // The queue's dma_alignment; none when sysfs does not say.
    std::optional<ULONG> alignmentMask;
};

// The nodes that are CD/DVD drives. `sysfs` is where sysfs is mounted.
std::vector<SSgDrive> ProbeSgDrives(const std::vector<std::string>& nodes, const std::string& sysfs = "/sys");

enum class ESgDirection : uint8_t { None, In, Out };

struct SSgCommand {
    const UCHAR* cdb = nullptr;
    UCHAR cdbLength = 0; // 6 to 16
    ESgDirection direction = ESgDirection::None;
    void* data = nullptr;
    ULONG length = 0;
};

// What came back: `status` is the delivery's (not the command's); the
// SCSI status, the sense and the bytes moved fill the rest.
struct SSgOutcome {
    NTSTATUS status = STATUS_SUCCESS;
    UCHAR scsiStatus = 0;
    ULONG transferred = 0;
    UCHAR senseLength = 0;
    UCHAR sense[32] = {};
};

inline constexpr unsigned kSgTimeoutMilliseconds = 4000;

// Runs the command on the drive: its node opened read-write and
// non-blocking with the calling thread's rights (STATUS_ACCESS_DENIED when
// they do not reach it), then one SG_IO of version 3.
SSgOutcome SgPassThrough(const SSgDrive& drive, const SSgCommand& command);

// The NT status of an SG_IO's outcome: `error` is the ioctl's errno (0 when
// it returned), `header` what it filled.
NTSTATUS StatusOfSgIo(int error, const sg_io_hdr& header);

// The seam around the SG ioctls (SG_IO and SG_GET_SCSI_ID), for tests that
// have no drive: it answers in place of ioctl(2), returning -1 with errno
// set as ioctl(2) would. Null restores ioctl(2).
using SgIoctl = int (*)(int fd, unsigned long request, void* argument);
void SetSgIoctl(SgIoctl ioctl);

} // namespace Nt::Host
