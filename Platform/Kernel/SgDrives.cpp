/*
 * Finds the CD/DVD drives among a list of sg nodes and runs single SCSI commands on them.
 * ConfiguredSgNodes reads the node list from the state root's configuration, or falls back to
 * sg0–sg31. ProbeSgDrives opens each node, keeps those that report a ROM-type device whose address
 * fits one byte per field, and reads each drive's DMA alignment from sysfs. SgPassThrough reopens
 * the node for every command and issues one SG_IO, and StatusOfSgIo turns the errno and host
 * status into an NTSTATUS. Both ioctls go through a function pointer that SetSgIoctl can replace.
 */
#include "Platform/Kernel/SgDrives.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/Kernel/ErrnoStatus.h"
#include "Platform/StateRoot/StateRoot.h"

namespace Nt::Host {
namespace {

// Drives whose sg scsi_type is any other value, such as disks, are skipped.
constexpr int kTypeCdrom = 5; // TYPE_ROM
constexpr int kFirstDefaultNode = 0;
constexpr int kLastDefaultNode = 31;

// Host statuses of the Linux SCSI midlayer.
constexpr unsigned short kDidOk = 0x00;
constexpr unsigned short kDidNoConnect = 0x01;
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDidBadTarget = 0x04;

// Read on every SG call and replaceable at any time; atomic so that swapping it does not race a
// command already running.
std::atomic<SgIoctl> gSgIoctl{nullptr};

int CallSgIoctl(int fd, unsigned long request, void* argument)
{
    if (SgIoctl seam = gSgIoctl.load())
        return seam(fd, request, argument);
    return ::ioctl(fd, request, argument);
}

class CNode {
public:
    // mFd is -1 when the open fails, with errno left as open set it; SgPassThrough reads errno
    // right after construction.
    explicit CNode(const std::string& path) : mFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~CNode()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    int Fd() const { return mFd; }

private:
    int mFd;
};

// Drops everything from '#' on, then trims spaces, tabs and carriage returns at both ends: "
// /dev/sg2 # burner" gives "/dev/sg2"; a blank or comment-only line gives an empty string.
std::string Trimmed(const std::string& line)
{
    const std::string text = line.substr(0, line.find('#'));
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The dma_alignment of the block queue behind an sg node, by its name
// ("sg3"): sysfs links the node's device, and the device its block device.
std::optional<ULONG> AlignmentMaskOf(const std::string& node, const std::string& sysfs)
{
    // "/dev/sg3" gives "sg3"; a path without '/' is taken whole, since npos + 1 wraps to 0.
    const std::string name = node.substr(node.find_last_of('/') + 1);
    const std::string blocks = sysfs + "/class/scsi_generic/" + name + "/device/block";
    DIR* dir = ::opendir(blocks.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::optional<ULONG> mask;
    // The first block entry whose dma_alignment parses and fits in 32 bits wins; dot entries are
    // skipped, and finding none leaves the mask empty.
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream file(blocks + "/" + entry->d_name + "/queue/dma_alignment");
        unsigned long value = 0;
        if (file >> value && value <= 0xFFFFFFFFul) {
            mask = static_cast<ULONG>(value);
            break;
        }
    }
    ::closedir(dir);
    return mask;
}

} // namespace

std::vector<std::string> ConfiguredSgNodes()
{
    std::vector<std::string> nodes;
    std::ifstream file(Qvt::Win32::StateRoot() + "/config/optical-drives");
    // Only a missing or unreadable file brings the defaults; a file that names no paths gives no
    // nodes at all.
    if (!file) {
        for (int i = kFirstDefaultNode; i <= kLastDefaultNode; ++i)
            nodes.push_back("/dev/sg" + std::to_string(i));
        return nodes;
    }
    std::string line;
    while (std::getline(file, line)) {
        const std::string path = Trimmed(line);
        if (!path.empty())
            nodes.push_back(path);
    }
    return nodes;
}

std::vector<SSgDrive> ProbeSgDrives(const std::vector<std::string>& nodes, const std::string& sysfs)
{
    std::vector<SSgDrive> drives;
    for (const std::string& path : nodes) {
        // A node that does not open (absent, or no rights) is skipped; every node is closed at the
        // end of its turn.
        const CNode node(path);
        if (node.Fd() < 0)
            continue;
        sg_scsi_id id{};
        if (CallSgIoctl(node.Fd(), SG_GET_SCSI_ID, &id) != 0 || id.scsi_type != kTypeCdrom)
            continue;
        // Addresses of the platform's width only: a larger one has no port.
        if (id.host_no < 0 || id.host_no > 0xFF || id.channel < 0 || id.channel > 0xFF || id.scsi_id < 0 ||
            id.scsi_id > 0xFF || id.lun < 0 || id.lun > 0xFF)
            continue;
        SSgDrive drive;
        drive.node = path;
        drive.port = static_cast<UCHAR>(id.host_no);
        drive.pathId = static_cast<UCHAR>(id.channel);
        drive.targetId = static_cast<UCHAR>(id.scsi_id);
        drive.lun = static_cast<UCHAR>(id.lun);
        // Read once, at probe time.
        drive.alignmentMask = AlignmentMaskOf(path, sysfs);
        drives.push_back(drive);
    }
    return drives;
}

NTSTATUS StatusOfSgIo(int error, const sg_io_hdr& header)
{
    // An errno decides before the header is looked at; only a returned ioctl reaches host_status,
    // and there any code other than OK, time-out, no-connect or bad-target is unsuccessful. The
    // SCSI status itself is left to the caller.
    switch (error) {
    case 0:
        break;
    case ENODEV:
    case ENXIO:
        return STATUS_NO_SUCH_DEVICE;
    case EINVAL:
    case EFAULT:
        return STATUS_INVALID_PARAMETER;
    case ENOMEM:
        return STATUS_INSUFFICIENT_RESOURCES;
    default:
        return detail::StatusFromErrno(error);
    }
    switch (header.host_status) {
    case kDidOk:
        return STATUS_SUCCESS;
    case kDidTimeOut:
        return STATUS_IO_TIMEOUT;
    case kDidNoConnect:
    case kDidBadTarget:
        return STATUS_DEVICE_DOES_NOT_EXIST;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

SSgOutcome SgPassThrough(const SSgDrive& drive, const SSgCommand& command)
{
    SSgOutcome outcome;
    // Data may be null only with a zero length.
    if (command.cdbLength < 6 || command.cdbLength > 16 || (command.length != 0 && command.data == nullptr)) {
        outcome.status = STATUS_INVALID_PARAMETER;
        return outcome;
    }
    const CNode node(drive.node);
    if (node.Fd() < 0) {
        // A node that went since the probe is a drive that went.
        outcome.status = detail::StatusOfNodeOpen(errno);
        return outcome;
    }
    UCHAR cdb[16] = {};
    std::memcpy(cdb, command.cdb, command.cdbLength);
    sg_io_hdr header{};
    header.interface_id = 'S';
    header.cmd_len = command.cdbLength;
    header.cmdp = cdb;
    header.mx_sb_len = sizeof(outcome.sense);
    header.sbp = outcome.sense;
    header.timeout = kSgTimeoutMilliseconds;
    header.dxfer_len = command.length;
    header.dxferp = command.length != 0 ? command.data : nullptr;
    // A zero length or a None direction means no transfer, and dxfer_len is then zeroed too, so a
    // length never travels without a direction.
    header.dxfer_direction = command.length == 0                       ? SG_DXFER_NONE
                             : command.direction == ESgDirection::Out ? SG_DXFER_TO_DEV
                             : command.direction == ESgDirection::In  ? SG_DXFER_FROM_DEV
                                                                      : SG_DXFER_NONE;
    if (header.dxfer_direction == SG_DXFER_NONE)
        header.dxfer_len = 0;
    const int result = CallSgIoctl(node.Fd(), SG_IO, &header);
    // errno is read only when the ioctl failed.
    outcome.status = StatusOfSgIo(result == 0 ? 0 : errno, header);
    if (outcome.status != STATUS_SUCCESS)
        return outcome;
    // Filled only after a successful delivery; otherwise the SCSI status, sense length and count
    // stay 0.
    outcome.scsiStatus = header.status;
    outcome.senseLength = std::min<UCHAR>(header.sb_len_wr, sizeof(outcome.sense));
    // A negative resid counts as 0, and a resid above the length is clipped to it: 2048 asked with
    // resid 512 gives 1536.
    const ULONG resid = header.resid > 0 ? static_cast<ULONG>(header.resid) : 0;
    outcome.transferred = header.dxfer_len - std::min<ULONG>(resid, header.dxfer_len);
    return outcome;
}

void SetSgIoctl(SgIoctl ioctl)
{
    gSgIoctl.store(ioctl);
}

} // namespace Nt::Host
