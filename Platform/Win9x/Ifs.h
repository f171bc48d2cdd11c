// The installable file system manager (IFSMgr) as the driver's Windows 9x
// build meets it: the ring-0 file service, and the chain of file-system API
// hooks that every file-system call passes down. Each call of the ring-0
// file service, and each DOS file call of Exec_VxD_Int (Vmm.h), becomes a
// request record (IOREQ) handed to the top hook; the last hook hands it to
// the file-system driver's function, which here works on the host's files
// (Windows paths in code page 936, Windows share modes, DOS error codes).
// The bottom gives up the ring-0 lock while it moves data.
#pragma once

#include <cstdint>

#include "Platform/Win9x/Vmm.h"

namespace W9x {

// Functions of the ring-0 file service, in EAX.
inline constexpr uint32_t R0_OPENCREATFILE = 0xD500;
inline constexpr uint32_t R0_READFILE = 0xD600;
inline constexpr uint32_t R0_WRITEFILE = 0xD601;
inline constexpr uint32_t R0_CLOSEFILE = 0xD700;
inline constexpr uint32_t R0_GETFILESIZE = 0xD800;

// Open modes: access in the low bits, sharing above it.
inline constexpr uint32_t ACCESS_READONLY = 0x00;
inline constexpr uint32_t ACCESS_WRITEONLY = 0x01;
inline constexpr uint32_t ACCESS_READWRITE = 0x02;
inline constexpr uint32_t ACCESS_MODE_MASK = 0x07;
inline constexpr uint32_t SHARE_DENYREADWRITE = 0x10;
inline constexpr uint32_t SHARE_DENYWRITE = 0x20;
inline constexpr uint32_t SHARE_DENYREAD = 0x30;
inline constexpr uint32_t SHARE_DENYNONE = 0x40;
inline constexpr uint32_t SHARE_MODE_MASK = 0x70;
inline constexpr uint32_t OPEN_FLAGS_NO_CRITERR = 0x2000; // DOS opens: no critical-error handler
// Actions: for a file that exists, then for one that does not.
inline constexpr uint32_t ACTION_OPENEXISTING = 0x01;
inline constexpr uint32_t ACTION_REPLACEEXISTING = 0x02;
inline constexpr uint32_t ACTION_CREATENEW = 0x10;
// Ring-0 open flags, in DH: no caching (transfers in whole 512-byte
// sectors), and a call of the memory manager's.
inline constexpr uint32_t R0_NO_CACHE = 0x01;
inline constexpr uint32_t R0_SWAPPER_CALL = 0x80;

// The ring-0 file service. Registers (Vmm.h):
//   R0_OPENCREATFILE: EBX mode, ECX attributes, DL action, DH ring-0 flags,
//                     ESI path; EAX the handle, ECX the action taken;
//   R0_READFILE, R0_WRITEFILE: EBX handle, ECX count, EDX position (32
//                     bits), ESI buffer; EAX the bytes moved;
//   R0_CLOSEFILE:     EBX handle;
//   R0_GETFILESIZE:   EBX handle; EAX the size (a file below 4 GiB), EDX
//                     the size's high half (host files may be larger).
// A failure sets the carry flag with the error code in EAX.
void IFSMgr_Ring0_FileIO(CLIENT_REGISTERS& registers);

// A request on its way down the hook chain.
struct IOREQ {
    uint32_t ir_length;     // bytes to move; bytes moved when done
    uint8_t ir_flags;       // an open's access and sharing
    uint8_t ir_modeflags;   // an open's further mode bits (OPEN_FLAGS_* >> 8)
    uint16_t ir_options;    // an open's action (low byte) and ring-0 flags (high byte); option bits
    uint32_t ir_error;      // 0, or the error when done
    uint32_t ir_pid;        // the requesting process: 0xFFFFFFFF for a ring-0 request
    void* ir_data;          // a transfer's buffer; an open's path
    uint32_t ir_fh;         // the file handle
    uint64_t ir_pos;        // a transfer's file position; a size when done
    uint32_t ir_attr;       // an open's attributes
    uint32_t ir_actiontaken; // what an open did, when done
};
using pioreq = IOREQ*;

inline constexpr uint32_t kRing0ProcessId = 0xFFFFFFFF;

// Hook function numbers.
inline constexpr int IFSFN_READ = 0;
inline constexpr int IFSFN_WRITE = 1;
inline constexpr int IFSFN_SEEK = 10; // here: the file's size
inline constexpr int IFSFN_CLOSE = 11;
inline constexpr int IFSFN_OPEN = 36;

// The file-system driver's function for a request.
using pIFSFunc = int (*)(pioreq request);
// A hook: it passes the call on through the pointer its installation
// answered, and answers what the hooks below it answered.
using IFSFileHookFunc = int (*)(pIFSFunc fsdFunction, int function, int drive, int resourceType, int codePage,
                                pioreq request);
using ppIFSFileHookFunc = IFSFileHookFunc*;

// Puts `hook` on top of the chain: answers where the hook finds the one
// below it (null when it cannot be installed).
ppIFSFileHookFunc IFSMgr_InstallFileSystemApiHook(IFSFileHookFunc hook);
// Takes `hook` out of the chain: 0, or -1 when it is not in it.
int IFSMgr_RemoveFileSystemApiHook(IFSFileHookFunc hook);

} // namespace W9x
