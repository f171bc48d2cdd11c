/*
 * Keeps per-drive volume records as small files in the state root's run/volumes, which
 * GetVolumeInformationA and GetDriveTypeA read. Each letter's record is replaced whole through a
 * temporary file and a rename. Flushes are appended as one-letter lines to a shared file that
 * ReadVolumeFlushes collects. ClearVolumeRecords empties the folder with reclaim set. Writers
 * reach the folder through HoldRecordFolder's descriptor; readers open the paths by name.
 */
#include "Platform/Win32/VolumeApi.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Posix/OwnFolder.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Text/DriveMap.h"

namespace Qvt::Win32 {
namespace {

constexpr size_t kMaximumRecord = 4096;
constexpr DWORD kMaximumComponentLength = 255;
constexpr char kHex[] = "0123456789ABCDEF";

std::string Folder()
{
    return StateRoot() + "/run/volumes";
}

char Upper(char letter)
{
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

bool IsLetter(char letter)
{
    return letter >= 'A' && letter <= 'Z';
}

// Each letter's record is a file in the records' folder named by the upper-case letter alone.
std::string PathOf(char letter)
{
    return Folder() + "/" + letter;
}

std::string FlushRecordPath()
{
    return Folder() + "/flushes";
}

constexpr char kFlushRecord[] = "flushes";

// The records' folder, for writing: run/ (made 1777 when missing) and
// volumes/ inside it are reached without following a link, and volumes/
// is taken only as a folder of the host's own user that nobody else may
// write, so that no link or file another user placed in the shared run/
// receives what the host writes. `reclaim` (a host that starts) moves
// anything else found there aside and makes the folder afresh.
Posix::CUniqueFd HoldRecordFolder(bool reclaim)
{
    int error = 0;
    const Posix::CUniqueFd root = Posix::OpenFolder(StateRoot(), error);
    if (!root.Valid())
        return {};
    const Posix::CUniqueFd run = Posix::HoldSharedFolderAt(root.Get(), "run", 01777, error);
    if (!run.Valid())
        return {};
    return Posix::HoldOwnFolderAt(run.Get(), "volumes", 0755, reclaim, error);
}

// Labels are bytes of any value: they travel as hexadecimal.
std::string Hex(const std::string& bytes)
{
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

bool FromHex(const std::string& text, std::string& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const char* high = std::strchr(kHex, text[i]);
        const char* low = std::strchr(kHex, text[i + 1]);
        // strchr also finds the terminator when asked for NUL, so a NUL character would pass as a
        // digit; the explicit zero tests refuse it. Only upper-case digits match, as Hex writes
        // them.
        if (text[i] == 0 || text[i + 1] == 0 || high == nullptr || low == nullptr)
            return false;
        // For example, "4A" gives (4 << 4) | 10, the byte 0x4A.
        bytes += static_cast<char>((high - kHex) << 4 | (low - kHex));
    }
    return true;
}

// Copies text and its NUL into a caller's buffer.
bool CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    // A null buffer means the caller does not want this value, which counts as success.
    if (buffer == nullptr)
        return true;
    // The buffer must also hold the NUL: a four-byte label needs a size of at least 5.
    if (text.size() + 1 > size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

bool WriteVolumeRecord(char letter, const SVolumeRecord& record)
{
    letter = Upper(letter);
    if (!IsLetter(letter))
        return false;
    const Posix::CUniqueFd folder = HoldRecordFolder(false);
    if (!folder.Valid())
        return false;
    std::ostringstream text;
    // A record holds "kind" and "medium" lines. When a medium is present it adds filesystem, an
    // eight-digit serial and a hexadecimal label. ReadVolumeRecord accepts exactly these keys.
    text << "kind " << (record.cdrom ? "cdrom" : "disk") << "\nmedium " << (record.medium ? 1 : 0) << "\n";
    if (record.medium) {
        char serial[9];
        std::snprintf(serial, sizeof serial, "%08X", record.serial);
        text << "filesystem " << record.fileSystem << "\nserial " << serial << "\nlabel " << Hex(record.label)
             << "\n";
    }
    const std::string body = text.str();
    // The temporary name carries the process id, so two writers of one letter do not share a file.
    // A leftover from an earlier process with the same id is removed first so O_EXCL can succeed.
    const std::string temporary = std::string(".") + letter + "." + std::to_string(::getpid());
    const std::string name(1, letter);
    ::unlinkat(folder.Get(), temporary.c_str(), 0);
    Posix::CUniqueFd out(::openat(folder.Get(), temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.Valid())
        return false;
    const bool written = ::write(out.Get(), body.data(), body.size()) == static_cast<ssize_t>(body.size()) &&
                         ::fchmod(out.Get(), 0644) == 0 && out.Close() == 0;
    // renameat replaces the record in one step, so a reader sees the old record or the new one,
    // never a partial file. On failure the temporary file is removed.
    if (!written || ::renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0) {
        ::unlinkat(folder.Get(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

bool RemoveVolumeRecord(char letter)
{
    letter = Upper(letter);
    if (!IsLetter(letter))
        return false;
    const Posix::CUniqueFd folder = HoldRecordFolder(false);
    const std::string name(1, letter);
    // A record that is already gone counts as removed.
    return folder.Valid() && (::unlinkat(folder.Get(), name.c_str(), 0) == 0 || errno == ENOENT);
}

bool RecordVolumeFlush(char letter)
{
    letter = Upper(letter);
    if (!IsLetter(letter))
        return false;
    const Posix::CUniqueFd folder = HoldRecordFolder(false);
    if (!folder.Valid())
        return false;
    // One short write with O_APPEND: lines of concurrent flushes never mix.
    const Posix::CUniqueFd out(
        ::openat(folder.Get(), kFlushRecord, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.Valid())
        return false;
    const char line[2] = {letter, '\n'};
    return ::write(out.Get(), line, sizeof line) == static_cast<ssize_t>(sizeof line);
}

std::string ReadVolumeFlushes()
{
    std::ifstream in(FlushRecordPath());
    std::string letters;
    // Only lines of exactly one upper-case letter count, kept in append order with repeats:
    // "D\nE\nD\n" gives "DED". A missing file gives an empty string.
    for (std::string line; std::getline(in, line);) {
        if (line.size() == 1 && IsLetter(line[0]))
            letters += line[0];
    }
    return letters;
}

void ClearVolumeRecords()
{
    const Posix::CUniqueFd folder = HoldRecordFolder(true);
    if (!folder.Valid())
        return;
    // fdopendir takes over the descriptor it is given, and closedir closes it. So a duplicate is
    // listed, and the folder descriptor stays open for unlinkat; Release hands the duplicate to
    // the DIR.
    Posix::CUniqueFd entries(::fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0));
    DIR* listing = entries.Valid() ? ::fdopendir(entries.Get()) : nullptr;
    if (listing == nullptr)
        return;
    entries.Release();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            ::unlinkat(folder.Get(), name.c_str(), 0);
    }
    ::closedir(listing);
}

bool ReadVolumeRecord(char letter, SVolumeRecord& record)
{
    record = {};
    letter = Upper(letter);
    if (!IsLetter(letter))
        return false;
    std::ifstream in(PathOf(letter));
    // One byte more than the limit is read, so an oversized record shows as a count above
    // kMaximumRecord and is refused. A missing file reads nothing and is refused as empty.
    std::string text(kMaximumRecord + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.empty() || text.size() > kMaximumRecord)
        return false;
    std::istringstream lines(text);
    std::string line;
    bool medium = false;
    bool mediumSeen = false;
    bool serialSeen = false;
    bool labelSeen = false;
    bool fileSystemSeen = false;
    bool kindSeen = false;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (key == "kind" && (value == "disk" || value == "cdrom")) {
            record.cdrom = value == "cdrom";
            kindSeen = true;
        } else if (key == "medium" && (value == "0" || value == "1")) {
            medium = value == "1";
            mediumSeen = true;
        } else if (key == "filesystem") {
            record.fileSystem = value;
            fileSystemSeen = true;
        } else if (key == "serial" && value.size() == 8 && value.find_first_not_of(kHex) == std::string::npos) {
            record.serial = static_cast<DWORD>(std::stoul(value, nullptr, 16));
            serialSeen = true;
        } else if (key == "label" && FromHex(value, record.label)) {
            labelSeen = true;
        } else {
            // Any other key, or a value out of form, rejects the whole record; fields already
            // parsed stay in record.
            return false;
        }
    }
    record.medium = medium;
    // Without a medium, only kind and medium are needed: "kind cdrom\nmedium 0\n" is a valid empty
    // drive.
    return kindSeen && mediumSeen && (!medium || (serialSeen && labelSeen && fileSystemSeen));
}

BOOL GetVolumeInformationA(LPCSTR rootPathName, LPSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength, LPDWORD fileSystemFlags,
                           LPSTR fileSystemNameBuffer, DWORD fileSystemNameSize)
{
    // Only the exact form "X:\" is accepted, with the letter in either case.
    if (rootPathName == nullptr || std::strlen(rootPathName) != 3 || rootPathName[1] != ':' ||
        rootPathName[2] != '\\' || !IsLetter(Upper(rootPathName[0]))) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    SVolumeRecord record;
    if (!ReadVolumeRecord(rootPathName[0], record)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (!record.medium) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    if (record.fileSystem.empty()) {
        SetLastError(ERROR_UNRECOGNIZED_VOLUME);
        return FALSE;
    }
    // The label is copied before the file-system name, so when only the second buffer is too small
    // the first has already been written.
    if (!CopyOut(record.label, volumeNameBuffer, volumeNameSize) ||
        !CopyOut(record.fileSystem, fileSystemNameBuffer, fileSystemNameSize)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (volumeSerialNumber != nullptr)
        *volumeSerialNumber = record.serial;
    if (maximumComponentLength != nullptr)
        *maximumComponentLength = kMaximumComponentLength;
    if (fileSystemFlags != nullptr)
        *fileSystemFlags = record.fileSystem == "CDFS" ? FILE_CASE_PRESERVED_NAMES | FILE_READ_ONLY_VOLUME
                                                       : FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

UINT GetDriveTypeA(LPCSTR rootPathName)
{
    if (rootPathName == nullptr)
        return DRIVE_NO_ROOT_DIR;
    const size_t length = std::strlen(rootPathName);
    const char letter = Upper(rootPathName[0]);
    if ((length != 2 && length != 3) || !IsLetter(letter) || rootPathName[1] != ':' ||
        (length == 3 && rootPathName[2] != '\\'))
        return DRIVE_NO_ROOT_DIR;
    // A drive with a record is a CD-ROM or a removable drive. Without one, a letter the drive map
    // knows is fixed and any other has no root: "d:" with a cdrom record gives DRIVE_CDROM.
    if (SVolumeRecord record; ReadVolumeRecord(letter, record))
        return record.cdrom ? DRIVE_CDROM : DRIVE_REMOVABLE;
    return Text::IsDriveLetterMapped(letter) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

} // namespace Qvt::Win32
