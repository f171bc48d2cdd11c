// A real CD/DVD drive's sg node for a driver host that has no drive,
// preloaded into the host: ioctl(2) on the file that $QVT_TEST_SG_NODE names
// answers SG_GET_SCSI_ID as a CD drive's node does and SG_IO as the drive
// would, and moves the data between the drive and the host's memory the way
// the kernel does: through the process's address space, so that an address
// the host does not map fails with EFAULT instead of faulting the host. Each
// SG_IO appends a line to $QVT_TEST_SG_LOG: the opcode, the data address and
// length in hexadecimal, and "ok" or the errno's name. Every other ioctl goes
// on to the C library's.
//
// The drive: INQUIRY, TEST UNIT READY, READ CAPACITY (a 16-block disc of
// 2048-byte blocks), READ(10) (byte i of block b is (b * 7 + i) & 0xFF),
// and WRITE BUFFER and READ BUFFER on one buffer of 64 KiB.
#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr unsigned kBlock = 2048;
constexpr unsigned kBlocks = 16;
constexpr size_t kBufferSize = 64u << 10;

std::mutex gMutex;
unsigned char gBuffer[kBufferSize];

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction NextIoctl()
{
    static const auto next = reinterpret_cast<IoctlFunction>(::dlsym(RTLD_NEXT, "ioctl"));
    return next;
}

bool IsTheNode(int fd)
{
    const char* node = std::getenv("QVT_TEST_SG_NODE");
    struct stat wanted {};
    struct stat given {};
    return node != nullptr && ::stat(node, &wanted) == 0 && ::fstat(fd, &given) == 0 &&
           wanted.st_dev == given.st_dev && wanted.st_ino == given.st_ino;
}

void Note(unsigned opcode, const void* address, unsigned length, int error)
{
    const char* log = std::getenv("QVT_TEST_SG_LOG");
    if (log == nullptr)
        return;
    char line[128];
    const int size = std::snprintf(line, sizeof line, "%02x %lx %x %s\n", opcode,
                                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)), length,
                                   error == 0 ? "ok" : error == EFAULT ? "EFAULT" : "error");
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, line, static_cast<size_t>(size));
        ::close(fd);
    }
}

// As copy_to_user and copy_from_user: the whole range or EFAULT.
int ToCaller(void* address, const void* bytes, size_t length)
{
    const iovec local{const_cast<void*>(bytes), length};
    const iovec remote{address, length};
    return ::process_vm_writev(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length) ? 0 : EFAULT;
}

int FromCaller(void* bytes, const void* address, size_t length)
{
    const iovec local{bytes, length};
    const iovec remote{const_cast<void*>(address), length};
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length) ? 0 : EFAULT;
}

int AnswerSgIo(sg_io_hdr& header)
{
    unsigned char cdb[16] = {};
    if (header.cmd_len == 0 || header.cmd_len > sizeof cdb || FromCaller(cdb, header.cmdp, header.cmd_len) != 0)
        return EFAULT;
    std::vector<unsigned char> answer;
    int error = 0;
    switch (cdb[0]) {
    case 0x12: // INQUIRY
        answer = {0x05, 0x80, 0x05, 0x32, 31, 0, 0, 0};
        answer.resize(36, ' ');
        std::memcpy(answer.data() + 8, "STANDIN CD DRIVE", 16);
        break;
    case 0x25: // READ CAPACITY
        answer = {0, 0, 0, kBlocks - 1, 0, 0, kBlock >> 8, 0};
        break;
    case 0x28: { // READ(10)
        const unsigned lba = unsigned{cdb[2]} << 24 | unsigned{cdb[3]} << 16 | unsigned{cdb[4]} << 8 | cdb[5];
        const unsigned count = unsigned{cdb[7]} << 8 | cdb[8];
        for (unsigned block = lba; block < lba + count && block < kBlocks; ++block)
            for (unsigned i = 0; i < kBlock; ++i)
                answer.push_back(static_cast<unsigned char>(block * 7 + i));
        break;
    }
    case 0x3B: { // WRITE BUFFER
        const size_t length = std::min<size_t>(header.dxfer_len, kBufferSize);
        if (header.dxfer_direction == SG_DXFER_TO_DEV)
            error = FromCaller(gBuffer, header.dxferp, length);
        break;
    }
    case 0x3C: // READ BUFFER
        answer.assign(gBuffer, gBuffer + kBufferSize);
        break;
    default:
        break; // TEST UNIT READY and the rest: GOOD, no data
    }
    unsigned moved = 0;
    if (error == 0 && header.dxfer_direction == SG_DXFER_FROM_DEV) {
        moved = std::min<unsigned>(header.dxfer_len, static_cast<unsigned>(answer.size()));
        error = ToCaller(header.dxferp, answer.data(), moved);
    }
    Note(cdb[0], header.dxferp, header.dxfer_len, error);
    if (error != 0)
        return error;
    header.status = 0;
    header.masked_status = 0;
    header.host_status = 0;
    header.driver_status = 0;
    header.sb_len_wr = 0;
    header.resid = header.dxfer_direction == SG_DXFER_FROM_DEV ? static_cast<int>(header.dxfer_len - moved) : 0;
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    std::va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if ((request != SG_GET_SCSI_ID && request != SG_IO) || !IsTheNode(fd))
        return NextIoctl()(fd, request, argument);
    std::lock_guard lock(gMutex);
    if (request == SG_GET_SCSI_ID) {
        sg_scsi_id id{};
        id.host_no = 7;
        id.scsi_type = 5; // a CD/DVD drive
        if (ToCaller(argument, &id, sizeof id) != 0) {
            errno = EFAULT;
            return -1;
        }
        return 0;
    }
    sg_io_hdr header{};
    if (FromCaller(&header, argument, sizeof header) != 0) {
        errno = EFAULT;
        return -1;
    }
    if (const int error = AnswerSgIo(header); error != 0) {
        errno = error;
        return -1;
    }
    if (ToCaller(argument, &header, sizeof header) != 0) {
        errno = EFAULT;
        return -1;
    }
    return 0;
}
