// A small program the sg-peer tests run with the shim preloaded: it asks a
// unit path what a program would ask of an sg device and prints each answer
// as "name value", so that the test reads what the shim did.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Prints one "name value" line per answer, which the test parses.
void Print(const char* name, long value)
{
    std::printf("%s %ld\n", name, value);
}

// The errno of a request expected to fail, or 0 when it succeeded.
long ErrnoOf(int result)
{
    return result < 0 ? errno : 0;
}

// Sends a six-byte INQUIRY with the allocation length in byte 4. It prints resid only when the
// ioctl succeeded and returns the errno, or 0. The 20-byte CDB lets a cmd_len of 17 be tried
// without reading past the array.
long SgIo(int fd, unsigned char interfaceId, unsigned char cmdLength, unsigned char* data, unsigned length)
{
    unsigned char cdb[20] = {0x12, 0, 0, 0, static_cast<unsigned char>(length), 0};
    unsigned char sense[32];
    sg_io_hdr_t header{};
    header.interface_id = interfaceId;
    header.cmd_len = cmdLength;
    header.cmdp = cdb;
    header.dxfer_direction = SG_DXFER_FROM_DEV;
    header.dxferp = data;
    header.dxfer_len = length;
    header.sbp = sense;
    header.mx_sb_len = sizeof sense;
    header.timeout = 5000;
    const int result = ioctl(fd, SG_IO, &header);
    if (result == 0)
        Print("inquiry_resid", header.resid);
    return ErrnoOf(result);
}

} // namespace

int main(int argc, char** argv)
{
    // The arguments are a unit path and a path the endpoint does not list. Exit 2 is for wrong
    // usage and 1 when the unit cannot be opened.
    if (argc != 3)
        return 2;
    const char* unit = argv[1];
    const char* absent = argv[2];
    struct stat st;
    // The stat lines appear only when stat succeeds, so their absence tells the test that stat
    // failed.
    if (stat(unit, &st) == 0) {
        Print("stat_chr", S_ISCHR(st.st_mode));
        Print("stat_major", major(st.st_rdev));
        Print("stat_minor", minor(st.st_rdev));
    }
    Print("stat_absent_errno", ErrnoOf(stat(absent, &st)));
    Print("open_absent_errno", ErrnoOf(open(absent, O_RDWR)));

    // O_NONBLOCK is passed as a program would pass it; only O_CLOEXEC is taken from the flags.
    const int fd = open(unit, O_RDWR | O_NONBLOCK);
    Print("open_errno", ErrnoOf(fd));
    if (fd < 0)
        return 1;
    Print("fstat_major", fstat(fd, &st) == 0 ? static_cast<long>(major(st.st_rdev)) : -1);

    int value = 0;
    Print("version_errno", ErrnoOf(ioctl(fd, SG_GET_VERSION_NUM, &value)));
    Print("version", value);
    struct sg_scsi_id id{};
    Print("scsi_id_errno", ErrnoOf(ioctl(fd, SG_GET_SCSI_ID, &id)));
    Print("scsi_id_host", id.host_no);
    Print("scsi_id_target", id.scsi_id);
    Print("scsi_id_type", id.scsi_type);
    int idLun[2] = {};
    Print("idlun_errno", ErrnoOf(ioctl(fd, 0x5382, idLun)));
    Print("idlun", idLun[0]);
    Print("bus_errno", ErrnoOf(ioctl(fd, 0x5386, &value)));
    Print("bus", value);
    // Asks for 65536 and prints what comes back, showing any cap.
    value = 65536;
    Print("set_reserved_errno", ErrnoOf(ioctl(fd, SG_SET_RESERVED_SIZE, &value)));
    value = 0;
    ioctl(fd, SG_GET_RESERVED_SIZE, &value);
    Print("reserved", value);
    value = 500;
    ioctl(fd, SG_SET_TIMEOUT, &value);
    // SG_GET_TIMEOUT's answer is the ioctl's return value, so no argument is filled.
    Print("timeout", ioctl(fd, SG_GET_TIMEOUT, 0));
    // Starts at -1 so that a printed 0 proves the ioctl wrote the value.
    value = -1;
    ioctl(fd, SG_EMULATED_HOST, &value);
    Print("emulated", value);
    Print("unknown_errno", ErrnoOf(ioctl(fd, 0x1272 /* BLKGETSIZE64 */, &value)));

    unsigned char inquiry[36] = {};
    // The first three calls are malformed and each should give EINVAL. Only the fourth reaches the
    // device, and its type is the low five bits of byte 0.
    Print("bad_interface_errno", SgIo(fd, 'Q', 6, inquiry, sizeof inquiry));
    Print("cdb0_errno", SgIo(fd, 'S', 0, inquiry, sizeof inquiry));
    Print("cdb17_errno", SgIo(fd, 'S', 17, inquiry, sizeof inquiry));
    Print("inquiry_errno", SgIo(fd, 'S', 6, inquiry, sizeof inquiry));
    Print("inquiry_type", inquiry[0] & 0x1F);
    Print("close_errno", ErrnoOf(close(fd)));
    return 0;
}
