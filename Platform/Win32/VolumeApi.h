// Volume information of the drive letters the storage stack gives units:
// GetVolumeInformationA answers the label and file system that the host read
// through SCSI from the medium; the flush record lists the volumes flushed. The host publishes what it read as a volume
// record in the state root (run/volumes/<letter>), written whenever a unit
// arrives or its medium changes and removed when the unit goes, so that
// every program finds it.
#pragma once

#include <cstdint>
#include <string>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// What the host knows of a lettered unit's volume.
struct SVolumeRecord {
    bool medium = false;
    std::string label;      // the medium's bytes (code page 936)
    std::string fileSystem; // empty: a medium of no known file system
    DWORD serial = 0;
    bool cdrom = false; // the unit's kind: a CD-ROM unit, else a disk unit

    bool operator==(const SVolumeRecord&) const = default;
};

// The host's side; each returns false when the state root cannot be
// written. Writing replaces the record whole (no reader sees half of one).
bool WriteVolumeRecord(char letter, const SVolumeRecord& record);
bool RemoveVolumeRecord(char letter);
// Removes every record (a new host knows no units yet).
void ClearVolumeRecords();
// False when there is no record, or it is malformed.
bool ReadVolumeRecord(char letter, SVolumeRecord& record);

// The flush record: every flush of a lettered volume that its unit took,
// in order, one letter a line in run/volumes/flushes (cleared with the
// records). The host appends; tests and administrators read.
bool RecordVolumeFlush(char letter);
// The letters flushed so far, in order ("DFD"); empty without a record.
std::string ReadVolumeFlushes();

// `rootPathName` is "X:\". Without a unit at the letter ERROR_PATH_NOT_FOUND;
// with no medium ERROR_NOT_READY; a medium of no known file system
// ERROR_UNRECOGNIZED_VOLUME; a buffer too small for its text ERROR_BAD_LENGTH.
// Any output may be null.
BOOL GetVolumeInformationA(LPCSTR rootPathName, LPSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength, LPDWORD fileSystemFlags,
                           LPSTR fileSystemNameBuffer, DWORD fileSystemNameSize);

// Drive kinds of GetDriveTypeA.
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_CDROM = 5;

// The kind of the drive whose root is `rootPathName` ("X:\" or "X:"),
// from the volume records and the drive map, without asking the host: a
// lettered disk unit is removable, a CD unit (a simulated drive too) a
// CD-ROM drive, a drive-map letter a fixed drive; any other root, and a
// null one, has no root directory.
UINT GetDriveTypeA(LPCSTR rootPathName);

// File-system flags the answer carries.
inline constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x00000002;
inline constexpr DWORD FILE_UNICODE_ON_DISK = 0x00000004;
inline constexpr DWORD FILE_READ_ONLY_VOLUME = 0x00080000;

} // namespace Qvt::Win32
