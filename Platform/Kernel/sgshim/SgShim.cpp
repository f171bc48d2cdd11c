// The sg shim, preloaded (LD_PRELOAD) into Linux SCSI tools: the lettered
// units of the storage stack appear as SCSI generic character devices
// (major 21, minor = the letter's number) at "/dev/qvtsg/<letter>", and the
// sg requests on them travel to the peer endpoint. It intercepts the open
// and stat families, close and ioctl; every other path and descriptor goes
// to the C library untouched. The endpoint's socket is $QVT_SG_SOCKET, else
// run/sgpeer/socket in the state root ($QVT_ROOT, else
// ~/.local/share/qvtarken).
//
// An open unit shares memory with the endpoint for its commands' data
// (Platform/Posix/SharedMemoryFile.h, as the core library's driver devices
// share theirs with the host): the data goes into the share, the endpoint
// has the unit read or write it in place, and a READ's bytes are copied
// once, from the share to the program's buffer. An endpoint that refuses
// the share gets the data in the frames.
//
// It answers SG_IO, SG_GET_VERSION_NUM, SG_GET_SCSI_ID, the reserved-size
// and time-out requests, SG_EMULATED_HOST, SCSI_IOCTL_GET_IDLUN and
// SCSI_IOCTL_GET_BUS_NUMBER; any other request gets ENOTTY. A malformed
// sg_io_hdr gets EINVAL, as Linux's sg answers.
#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Kernel/sgshim/PeerFrame.h"
#include "Platform/Posix/SharedMemoryFile.h"
#include "Platform/Posix/Transfer.h"

// Gives each interposed entry C linkage and default visibility, so that with the shim preloaded
// the program's calls bind to these definitions ahead of the C library's.
#define QVT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A unit path is exactly this prefix followed by one letter; LetterOf rejects every other
// spelling, relative paths included.
constexpr char kPrefix[] = "/dev/qvtsg/";
// FillStat reports this major with the letter's offset from 'A' as the minor, so unit C appears as
// 21:2.
constexpr unsigned kSgMajor = 21;
constexpr int kSgVersion = 30536;
// Linux's SCSI mid-layer requests that sg devices answer too.
constexpr unsigned long SCSI_IOCTL_GET_IDLUN = 0x5382;
constexpr unsigned long SCSI_IOCTL_GET_BUS_NUMBER = 0x5386;
// Every open starts with this; SG_SET_RESERVED_SIZE replaces it. It is only stored and reported
// back, never used to size a transfer.
constexpr int kDefaultReserved = 32768;
constexpr int kDefaultTimeout = 60 * 100; // clock ticks of 10 ms
// Set in driver_status by SgIo only when sense bytes were copied to the program.
constexpr unsigned char kDriverSense = 0x08;
// host_status values that HostStatusOf picks for a failed endpoint status.
constexpr unsigned short kDidNoConnect = 0x01;
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDidError = 0x07;
// Endpoint statuses that SgIo tells apart: invalid-parameter and access-denied fail the ioctl with
// EINVAL and EACCES, while the other two, like any other nonzero status, complete it with a
// host_status.
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kStatusNoSuchDevice = 0xC000000E;
constexpr uint32_t kStatusAccessDenied = 0xC0000022;
constexpr uint32_t kStatusIoTimeout = 0xC00000B5;
// The shares an open makes as its commands grow; past them its data goes
// in the frames.
constexpr uint32_t kSharesPerOpen = 4;

// Resolves the next definition of the symbol after this library in lookup order, cast to the
// caller's type. Every internal close goes through it, so the shim never re-enters its own close
// and its map lookup.
template <class F>
F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// One open of a unit: its own connection to the endpoint, and the memory
// it shares with the endpoint once a command moved data.
struct SOpenUnit {
    SOpenUnit() = default;
    // Unmaps the share when the last shared_ptr drops. The socket is not closed here; close() and
    // OpenUnit's failure paths close it.
    ~SOpenUnit()
    {
        if (share != nullptr)
            ::munmap(share, shareSize);
    }
    // Copies are deleted because two copies would unmap the same share twice, and the mutex cannot
    // be copied.
    SOpenUnit(const SOpenUnit&) = delete;
    SOpenUnit& operator=(const SOpenUnit&) = delete;

    // The connection made by OpenUnit, closed by the interposed close.
    int socket = -1;
    SgPeer::SUnit unit;
    int reserved = kDefaultReserved;
    // Like reserved, this is only stored and read back; SgIo takes each command's time-out from
    // the header.
    int timeout = kDefaultTimeout;
    // Incremented before each Share or command exchange, so every request carries a fresh number
    // that the reply must echo. The List at open uses 0, before the first increment.
    uint32_t sequence = 0;
    std::mutex mutex; // one request at a time on the connection
    uint8_t* share = nullptr;
    // The size ShareSizeFor returned, which HaveShare compares with each command's length.
    uint32_t shareSize = 0;
    // Counts the shares made, 1 for the first. It is both the id the endpoint knows the current
    // share by and the count checked against kSharesPerOpen.
    uint32_t shareId = 0; // of the last share made
    // Once false, every later command of this open carries its data in the frames.
    bool sharing = true;  // false once the endpoint refused a share
};

// Guards only the descriptor map; each open's own mutex serializes traffic on its connection.
std::mutex gMutex;
std::map<int, std::shared_ptr<SOpenUnit>>& Units()
{
    // Allocated once and never destroyed, so close or ioctl calls made while the program's static
    // objects are torn down still find the map.
    static auto* units = new std::map<int, std::shared_ptr<SOpenUnit>>;
    return *units;
}

std::shared_ptr<SOpenUnit> Find(int fd)
{
    // Returns a shared_ptr copy, so an ioctl in progress keeps the open alive even if another
    // thread closes the descriptor after the lock is released.
    std::lock_guard lock(gMutex);
    const auto found = Units().find(fd);
    return found == Units().end() ? nullptr : found->second;
}

// The letter of a unit path, or 0.
char LetterOf(const char* path)
{
    if (path == nullptr || std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0)
        return 0;
    const char* rest = path + sizeof kPrefix - 1;
    // Exactly one character must follow the prefix: "/dev/qvtsg/c" gives 'C', while "/dev/qvtsg/",
    // "/dev/qvtsg/cd" and "/dev/qvtsg/1" give 0.
    if (rest[0] == 0 || rest[1] != 0)
        return 0;
    const char letter = rest[0] >= 'a' && rest[0] <= 'z' ? static_cast<char>(rest[0] - 'a' + 'A') : rest[0];
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

std::string SocketPath()
{
    // Read on every connect, so a change to the environment takes effect on the next open or stat.
    // If neither QVT_ROOT nor HOME is set, the root is empty and the path becomes
    // "/run/sgpeer/socket".
    if (const char* socket = std::getenv("QVT_SG_SOCKET"); socket != nullptr && *socket != 0)
        return socket;
    std::string root;
    if (const char* own = std::getenv("QVT_ROOT"); own != nullptr && *own != 0)
        root = own;
    else if (const char* home = std::getenv("HOME"); home != nullptr)
        root = std::string(home) + "/.local/share/qvtarken";
    return root + "/run/sgpeer/socket";
}

int Connect()
{
    const std::string path = SocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminator must fit sun_path; a longer path fails here rather than being
    // truncated to a different socket.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // SOCK_CLOEXEC keeps the connection out of programs the tool executes.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        Next<int (*)(int)>("close")(fd);
    return -1;
}

// One request and its reply on a connection; `shared`, when not -1, rides
// on the request.
bool Exchange(int fd, uint32_t sequence, SgPeer::EOp op, const std::vector<uint8_t>& payload,
              std::vector<uint8_t>& reply, int shared = -1)
{
    // The frame is the encoded header (op, payload length, sequence) followed by the payload. The
    // reply must echo the same op and sequence, otherwise the exchange fails rather than taking a
    // stray reply as the answer.
    std::vector<uint8_t> frame(SgPeer::kHeaderSize);
    SgPeer::EncodeHeader(frame.data(), {op, static_cast<uint32_t>(payload.size()), sequence});
    frame.insert(frame.end(), payload.begin(), payload.end());
    uint8_t head[SgPeer::kHeaderSize];
    SgPeer::SHeader header;
    if (Qvt::Posix::SendAllWithFds(fd, frame.data(), frame.size(), &shared, shared >= 0 ? 1 : 0) != 0 ||
        Qvt::Posix::ReceiveAll(fd, head, sizeof head) != 0 ||
        !SgPeer::DecodeHeader(head, header) || header.op != op || header.sequence != sequence)
        return false;
    // The payload length comes from the reply header, and a zero length leaves reply empty.
    reply.resize(header.length);
    return Qvt::Posix::ReceiveAll(fd, reply.data(), reply.size()) == 0;
}

// The unit with the letter, asked on the connection.
bool LookUp(int fd, char letter, SgPeer::SUnit& unit)
{
    std::vector<uint8_t> reply;
    std::vector<SgPeer::SUnit> units;
    // Asks for the whole unit list with sequence 0 and picks the unit by letter. A failed exchange
    // and an absent letter both give false.
    if (!Exchange(fd, 0, SgPeer::EOp::List, {}, reply) || !SgPeer::DecodeUnits(reply, units))
        return false;
    for (const SgPeer::SUnit& candidate : units) {
        if (candidate.letter == letter) {
            unit = candidate;
            return true;
        }
    }
    return false;
}

// Whether the letter is a unit now (for the stat family), with its record.
bool UnitExists(char letter, SgPeer::SUnit& unit)
{
    // Each call makes a fresh connection and closes it, so every stat of a unit path costs a
    // connect and a List round trip.
    const int fd = Connect();
    if (fd < 0)
        return false;
    const bool found = LookUp(fd, letter, unit);
    Next<int (*)(int)>("close")(fd);
    return found;
}

void FillStat(struct stat* st, const SgPeer::SUnit& unit)
{
    // memset leaves size, block count and all times at zero. Example: unit 'C' gets inode 67 (the
    // letter's character code) and rdev 21:2.
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    st->st_nlink = 1;
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    st->st_ino = static_cast<ino_t>(unit.letter);
    st->st_rdev = makedev(kSgMajor, static_cast<unsigned>(unit.letter - 'A'));
    st->st_blksize = 4096;
}

// Connects, looks up the unit, then opens /dev/null as the descriptor the program holds. That
// descriptor is the map key through which ioctl, fstat and close find this open. A missing
// endpoint gives ENXIO, an unknown unit ENOENT, and a failed /dev/null open keeps that open's
// errno. Only O_CLOEXEC is taken from flags.
int OpenUnit(char letter, int flags)
{
    const int socket = Connect();
    if (socket < 0) {
        errno = ENXIO;
        return -1;
    }
    // The open enters the map only after every step has succeeded, so each failure path has only
    // the socket to close.
    auto open = std::make_shared<SOpenUnit>();
    open->socket = socket;
    if (!LookUp(socket, letter, open->unit)) {
        Next<int (*)(int)>("close")(socket);
        errno = ENOENT;
        return -1;
    }
    // A descriptor of its own that the program may poll, read or close.
    const int fd = Next<int (*)(const char*, int, ...)>("open")("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0) {
        Next<int (*)(int)>("close")(socket);
        return -1;
    }
    std::lock_guard lock(gMutex);
    Units()[fd] = std::move(open);
    return fd;
}

unsigned short HostStatusOf(uint32_t status)
{
    switch (status) {
    case kStatusNoSuchDevice:
        return kDidNoConnect;
    case kStatusIoTimeout:
        return kDidTimeOut;
    default:
        return kDidError;
    }
}

// Under the open's lock: whether the open has a share of at least `bytes`,
// made and handed to the endpoint when the one it has is smaller.
bool HaveShare(SOpenUnit& open, uint32_t bytes)
{
    // A share at least as large as the command is reused. A larger command replaces it, up to
    // kSharesPerOpen shares in all.
    if (open.share != nullptr && open.shareSize >= bytes)
        return true;
    if (!open.sharing || open.shareId >= kSharesPerOpen)
        return false;
    const uint32_t size = Qvt::Posix::ShareSizeFor(bytes);
    // A zero size from ShareSizeFor makes no file.
    const Qvt::Posix::SShareFile file = size != 0 ? Qvt::Posix::MakeShareFile(size) : Qvt::Posix::SShareFile{};
    if (file.fd < 0) {
        open.sharing = false;
        return false;
    }
    // shareId is advanced only after the endpoint accepts, so a refused share leaves the count and
    // the current share as they were.
    const uint32_t id = open.shareId + 1;
    std::vector<uint8_t> reply;
    uint32_t status = 0;
    // Sends the new share's id and size with its descriptor attached, and succeeds only on a
    // decoded answer with status 0.
    const bool mapped = Exchange(open.socket, ++open.sequence, SgPeer::EOp::Share, SgPeer::EncodeShare({id, size}),
                                 reply, file.fd) &&
                        SgPeer::DecodeShareAnswer(reply, status) && status == 0;
    // The shim's copy of the share file's descriptor is closed either way; the mapping outlives
    // it.
    Next<int (*)(int)>("close")(file.fd);
    // Any failure unmaps the new mapping and turns sharing off for good. A smaller older share
    // stays mapped and still serves commands that fit it.
    if (!mapped) {
        ::munmap(file.base, size);
        open.sharing = false;
        return false;
    }
    // The old share is unmapped only after the endpoint has accepted the new one.
    if (open.share != nullptr)
        ::munmap(open.share, open.shareSize);
    open.share = file.base;
    open.shareSize = size;
    open.shareId = id;
    return true;
}

// Under the open's lock: the command through the endpoint, its data in the
// open's share when it has one that fits, else in the frames. The data the
// device sent is written to `data`; false when the connection failed.
bool Send(SOpenUnit& open, SgPeer::SCommand& command, void* data, SgPeer::SAnswer& answer)
{
    std::vector<uint8_t> reply;
    const bool toDevice = command.direction == SgPeer::EDirection::ToDevice;
    // A zero-length command never makes a share.
    const bool shared = command.dataLength != 0 && HaveShare(open, command.dataLength);
    // Outgoing data goes to exactly one place: the share, or command.data in the frame.
    if (shared && toDevice)
        std::memcpy(open.share, data, command.dataLength);
    if (!shared && toDevice)
        command.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + command.dataLength);
    const bool answered =
        shared ? Exchange(open.socket, ++open.sequence, SgPeer::EOp::SharedCommand,
                          SgPeer::EncodeSharedCommand(command, {open.shareId, 0}), reply)
               : Exchange(open.socket, ++open.sequence, SgPeer::EOp::Command, SgPeer::EncodeCommand(command), reply);
    // A shared command whose answer still carries data, or any answer with more data than asked
    // for, counts like a broken connection, which SgIo turns into ENODEV.
    if (!answered || !SgPeer::DecodeAnswer(reply, answer) || (shared && !answer.data.empty()) ||
        answer.data.size() > command.dataLength)
        return false;
    // Nothing is copied back on a nonzero endpoint status or when the device sends no data.
    if (answer.status != 0 || command.direction != SgPeer::EDirection::FromDevice)
        return true;
    if (shared)
        std::memcpy(data, open.share, std::min(answer.transferred, command.dataLength));
    else if (!answer.data.empty())
        std::memcpy(data, answer.data.data(), answer.data.size());
    return true;
}

int SgIo(SOpenUnit& open, sg_io_hdr_t* header)
{
    // Rejected with EINVAL: interface id other than 'S', a CDB of 0 or more than 16 bytes, a null
    // CDB pointer, any iovec, a length above kMaximumData, and a null buffer for a transfer that
    // has a direction.
    if (header == nullptr || header->interface_id != 'S' || header->cmd_len == 0 || header->cmd_len > 16 ||
        header->cmdp == nullptr || header->iovec_count != 0 || header->dxfer_len > SgPeer::kMaximumData ||
        (header->dxfer_len != 0 && header->dxferp == nullptr && header->dxfer_direction != SG_DXFER_NONE)) {
        errno = EINVAL;
        return -1;
    }
    // duration covers the whole round trip to the endpoint, including waiting for the open's lock.
    const auto started = std::chrono::steady_clock::now();
    SgPeer::SCommand command;
    command.letter = open.unit.letter;
    command.cdbLength = header->cmd_len;
    std::memcpy(command.cdb, header->cmdp, header->cmd_len);
    // Sense is asked for only when the program gave a sense buffer.
    command.senseLength = header->sbp != nullptr ? header->mx_sb_len : 0;
    command.timeoutMs = header->timeout;
    // TO_FROM_DEV is treated as FromDevice: the buffer's bytes are not sent, only overwritten. Any
    // unknown direction becomes None.
    switch (header->dxfer_direction) {
    case SG_DXFER_TO_DEV:
        command.direction = SgPeer::EDirection::ToDevice;
        break;
    case SG_DXFER_FROM_DEV:
    case SG_DXFER_TO_FROM_DEV:
        command.direction = SgPeer::EDirection::FromDevice;
        break;
    default:
        command.direction = SgPeer::EDirection::None;
    }
    // A zero length forces None, so no share is made and nothing is copied either way.
    if (command.direction != SgPeer::EDirection::None && header->dxfer_len != 0)
        command.dataLength = header->dxfer_len;
    else
        command.direction = SgPeer::EDirection::None;

    SgPeer::SAnswer answer;
    {
        // Keeps two threads' frames and sequence numbers from interleaving on the one connection.
        std::lock_guard lock(open.mutex);
        if (!Send(open, command, header->dxferp, answer)) {
            errno = ENODEV;
            return -1;
        }
    }
    // Only these two statuses fail the ioctl itself; any other nonzero status completes it with
    // host_status set and resid equal to the full length.
    if (answer.status == kStatusInvalidParameter) {
        errno = EINVAL;
        return -1;
    }
    if (answer.status == kStatusAccessDenied) {
        errno = EACCES;
        return -1;
    }
    header->status = 0;
    header->masked_status = 0;
    header->msg_status = 0;
    header->sb_len_wr = 0;
    header->host_status = 0;
    header->driver_status = 0;
    header->resid = static_cast<int>(header->dxfer_len);
    if (answer.status != 0) {
        header->host_status = HostStatusOf(answer.status);
    } else {
        header->status = answer.scsiStatus;
        // masked_status is the SCSI status shifted right by one bit, so CHECK CONDITION (0x02)
        // becomes 1.
        header->masked_status = static_cast<unsigned char>(answer.scsiStatus >> 1 & 0x7F);
        // Copies at most mx_sb_len bytes, even when the endpoint sent more sense.
        const size_t sense = std::min<size_t>(answer.sense.size(), command.senseLength);
        if (sense != 0) {
            std::memcpy(header->sbp, answer.sense.data(), sense);
            header->sb_len_wr = static_cast<unsigned char>(sense);
            header->driver_status = kDriverSense;
        }
        // Example: dxfer_len 36 and 20 bytes transferred give resid 16; a reported count above
        // dxfer_len is clamped, giving 0.
        header->resid = static_cast<int>(header->dxfer_len - std::min(answer.transferred, header->dxfer_len));
    }
    header->duration = static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count());
    // SG_INFO_CHECK whenever any of the three statuses is nonzero, including a host_status alone.
    header->info = header->status != 0 || header->host_status != 0 || header->driver_status != 0 ? SG_INFO_CHECK
                                                                                                   : SG_INFO_OK;
    return 0;
}

int UnitIoctl(SOpenUnit& open, unsigned long request, void* argument)
{
    // The argument pointer is used as the program passed it, with no size check.
    const SgPeer::SUnit& unit = open.unit;
    switch (request) {
    case SG_IO:
        return SgIo(open, static_cast<sg_io_hdr_t*>(argument));
    case SG_GET_VERSION_NUM:
        *static_cast<int*>(argument) = kSgVersion;
        return 0;
    case SG_GET_SCSI_ID: {
        struct sg_scsi_id id{};
        // Maps the unit's port, path, target, lun and type onto host, channel, id, lun and type,
        // with a queue depth of one.
        id.host_no = unit.port;
        id.channel = unit.path;
        id.scsi_id = unit.target;
        id.lun = unit.lun;
        id.scsi_type = unit.type;
        id.h_cmd_per_lun = 1;
        id.d_queue_depth = 1;
        std::memcpy(argument, &id, sizeof id);
        return 0;
    }
    case SG_SET_RESERVED_SIZE: {
        const int size = *static_cast<const int*>(argument);
        if (size < 0) {
            errno = EINVAL;
            return -1;
        }
        // Negative sizes fail with EINVAL; larger ones are capped at kMaximumData, so asking 65536
        // reads back the smaller of the two.
        open.reserved = std::min<int>(size, static_cast<int>(SgPeer::kMaximumData));
        return 0;
    }
    case SG_GET_RESERVED_SIZE:
        *static_cast<int*>(argument) = open.reserved;
        return 0;
    case SG_SET_TIMEOUT: {
        const int timeout = *static_cast<const int*>(argument);
        if (timeout < 0) {
            errno = EINVAL;
            return -1;
        }
        open.timeout = timeout;
        return 0;
    }
    case SG_GET_TIMEOUT:
        return open.timeout; // the answer is the result itself
    case SG_EMULATED_HOST:
        *static_cast<int*>(argument) = 0;
        return 0;
    case SCSI_IOCTL_GET_IDLUN: {
        // Packs target, lun, path and port into successive bytes, low to high: target 1, lun 0,
        // path 0, port 2 give 0x02000001. The second int repeats the port.
        const int idLun[2] = {unit.target | unit.lun << 8 | unit.path << 16 | unit.port << 24, unit.port};
        std::memcpy(argument, idLun, sizeof idLun);
        return 0;
    }
    case SCSI_IOCTL_GET_BUS_NUMBER:
        *static_cast<int*>(argument) = unit.port;
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

bool NeedsMode(int flags)
{
    // A third argument is read only when one was passed. O_TMPFILE includes the O_DIRECTORY bit,
    // so it is compared as a whole mask.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

QVT_EXPORT int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (const char letter = LetterOf(path))
        return OpenUnit(letter, flags);
    return Next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

QVT_EXPORT int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (const char letter = LetterOf(path))
        return OpenUnit(letter, flags);
    return Next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

QVT_EXPORT int openat(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (const char letter = LetterOf(path))
        return OpenUnit(letter, flags);
    return Next<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode);
}

QVT_EXPORT int openat64(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (NeedsMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (const char letter = LetterOf(path))
        return OpenUnit(letter, flags);
    return Next<int (*)(int, const char*, int, ...)>("openat64")(dirfd, path, flags, mode);
}

// The fortified entries (_FORTIFY_SOURCE) take no mode.
QVT_EXPORT int __open_2(const char* path, int flags)
{
    // The fortified entries route unit paths through the same OpenUnit as open.
    if (const char letter = LetterOf(path))
        return OpenUnit(letter, flags);
    return Next<int (*)(const char*, int)>("__open_2")(path, flags);
}

QVT_EXPORT int __open64_2(const char* path, int flags)
{
    if (const char letter = LetterOf(path))
        return OpenUnit(letter, flags);
    return Next<int (*)(const char*, int)>("__open64_2")(path, flags);
}

QVT_EXPORT int __openat_2(int dirfd, const char* path, int flags)
{
    if (const char letter = LetterOf(path))
        return OpenUnit(letter, flags);
    return Next<int (*)(int, const char*, int)>("__openat_2")(dirfd, path, flags);
}

QVT_EXPORT int __openat64_2(int dirfd, const char* path, int flags)
{
    if (const char letter = LetterOf(path))
        return OpenUnit(letter, flags);
    return Next<int (*)(int, const char*, int)>("__openat64_2")(dirfd, path, flags);
}

QVT_EXPORT int close(int fd)
{
    // Removes the open from the map under the lock, then closes the endpoint socket and the
    // program's /dev/null descriptor outside it. The SOpenUnit and its share are freed when the
    // last shared_ptr drops, possibly in an ioctl still running on another thread.
    std::shared_ptr<SOpenUnit> open;
    {
        std::lock_guard lock(gMutex);
        const auto found = Units().find(fd);
        if (found != Units().end()) {
            open = std::move(found->second);
            Units().erase(found);
        }
    }
    const auto realClose = Next<int (*)(int)>("close");
    if (open != nullptr)
        realClose(open->socket);
    return realClose(fd);
}

QVT_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    // Reads exactly one pointer-sized argument and forwards it unchanged for descriptors that are
    // not units.
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (const std::shared_ptr<SOpenUnit> open = Find(fd))
        return UnitIoctl(*open, request, argument);
    return Next<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, argument);
}

// The stat family: a unit path or descriptor is a character device.
namespace {

// A unit path gives ENOENT when the endpoint is unreachable or no longer lists the unit. The
// static_assert lets one FillStat serve struct stat and struct stat64.
template <class Stat>
int StatPath(const char* path, Stat* st, int (*next)(const char*, Stat*))
{
    SgPeer::SUnit unit;
    if (const char letter = LetterOf(path)) {
        if (!UnitExists(letter, unit)) {
            errno = ENOENT;
            return -1;
        }
        static_assert(sizeof(Stat) == sizeof(struct stat));
        FillStat(reinterpret_cast<struct stat*>(st), unit);
        return 0;
    }
    return next(path, st);
}

// Answers from the unit record cached at open, without asking the endpoint.
template <class Stat>
int StatFd(int fd, Stat* st, int (*next)(int, Stat*))
{
    if (const std::shared_ptr<SOpenUnit> open = Find(fd)) {
        static_assert(sizeof(Stat) == sizeof(struct stat));
        FillStat(reinterpret_cast<struct stat*>(st), open->unit);
        return 0;
    }
    return next(fd, st);
}

} // namespace

QVT_EXPORT int stat(const char* path, struct stat* st)
{
    return StatPath(path, st, Next<int (*)(const char*, struct stat*)>("stat"));
}

QVT_EXPORT int lstat(const char* path, struct stat* st)
{
    return StatPath(path, st, Next<int (*)(const char*, struct stat*)>("lstat"));
}

QVT_EXPORT int stat64(const char* path, struct stat64* st)
{
    return StatPath(path, st, Next<int (*)(const char*, struct stat64*)>("stat64"));
}

QVT_EXPORT int lstat64(const char* path, struct stat64* st)
{
    return StatPath(path, st, Next<int (*)(const char*, struct stat64*)>("lstat64"));
}

QVT_EXPORT int fstat(int fd, struct stat* st)
{
    return StatFd(fd, st, Next<int (*)(int, struct stat*)>("fstat"));
}

QVT_EXPORT int fstat64(int fd, struct stat64* st)
{
    return StatFd(fd, st, Next<int (*)(int, struct stat64*)>("fstat64"));
}

// AT_EMPTY_PATH goes to the interposed fstat so that unit descriptors are caught. A unit path
// ignores dirfd because the prefix is absolute.
QVT_EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags)
{
    if (path[0] == 0 && (flags & AT_EMPTY_PATH))
        return fstat(dirfd, st);
    if (LetterOf(path))
        return stat(path, st);
    return Next<int (*)(int, const char*, struct stat*, int)>("fstatat")(dirfd, path, st, flags);
}

QVT_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags)
{
    if (path[0] == 0 && (flags & AT_EMPTY_PATH))
        return fstat64(dirfd, st);
    if (LetterOf(path))
        return stat64(path, st);
    return Next<int (*)(int, const char*, struct stat64*, int)>("fstatat64")(dirfd, path, st, flags);
}

// The entries programs built against older C libraries call.
QVT_EXPORT int __xstat(int version, const char* path, struct stat* st)
{
    // The version argument plays no part for unit paths.
    if (LetterOf(path))
        return stat(path, st);
    return Next<int (*)(int, const char*, struct stat*)>("__xstat")(version, path, st);
}

QVT_EXPORT int __lxstat(int version, const char* path, struct stat* st)
{
    if (LetterOf(path))
        return stat(path, st);
    return Next<int (*)(int, const char*, struct stat*)>("__lxstat")(version, path, st);
}

QVT_EXPORT int __fxstat(int version, int fd, struct stat* st)
{
    // Only descriptors in the unit map are turned into an fstat call; all others keep their
    // version-specific entry.
    if (Find(fd))
        return fstat(fd, st);
    return Next<int (*)(int, int, struct stat*)>("__fxstat")(version, fd, st);
}

QVT_EXPORT int __xstat64(int version, const char* path, struct stat64* st)
{
    if (LetterOf(path))
        return stat64(path, st);
    return Next<int (*)(int, const char*, struct stat64*)>("__xstat64")(version, path, st);
}

QVT_EXPORT int __lxstat64(int version, const char* path, struct stat64* st)
{
    if (LetterOf(path))
        return stat64(path, st);
    return Next<int (*)(int, const char*, struct stat64*)>("__lxstat64")(version, path, st);
}

QVT_EXPORT int __fxstat64(int version, int fd, struct stat64* st)
{
    if (Find(fd))
        return fstat64(fd, st);
    return Next<int (*)(int, int, struct stat64*)>("__fxstat64")(version, fd, st);
}

QVT_EXPORT int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* buffer)
{
    std::shared_ptr<SOpenUnit> open;
    SgPeer::SUnit unit;
    // The descriptor form applies only when the descriptor is a unit. An empty path with a
    // non-unit descriptor falls through to the C library, since LetterOf gives 0 for it.
    const bool byFd = path[0] == 0 && (flags & AT_EMPTY_PATH);
    if (byFd && (open = Find(dirfd)) != nullptr) {
        unit = open->unit;
    } else if (const char letter = LetterOf(path)) {
        if (!UnitExists(letter, unit)) {
            errno = ENOENT;
            return -1;
        }
    } else {
        return Next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx")(dirfd, path, flags, mask,
                                                                                         buffer);
    }
    struct stat st;
    FillStat(&st, unit);
    std::memset(buffer, 0, sizeof *buffer);
    // Fills only the basic fields; times and size stay zero from the memset.
    buffer->stx_mask = STATX_BASIC_STATS;
    buffer->stx_mode = static_cast<uint16_t>(st.st_mode);
    buffer->stx_nlink = 1;
    buffer->stx_uid = st.st_uid;
    buffer->stx_gid = st.st_gid;
    buffer->stx_ino = st.st_ino;
    buffer->stx_blksize = static_cast<uint32_t>(st.st_blksize);
    buffer->stx_rdev_major = major(st.st_rdev);
    buffer->stx_rdev_minor = minor(st.st_rdev);
    return 0;
}
