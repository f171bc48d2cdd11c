#include "Platform/Win32/VolumeApi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/Text/DriveMap.h"
#include "Platform/Win32/LastError.h"
#include "Platform/Win32/StateRoot.h"
#include "Platform/Win32/Win32Error.h"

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

std::string PathOf(char letter)
{
    return Folder() + "/" + letter;
}

std::string FlushRecordPath()
{
    return Folder() + "/flushes";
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
        if (text[i] == 0 || text[i + 1] == 0 || high == nullptr || low == nullptr)
            return false;
        bytes += static_cast<char>((high - kHex) << 4 | (low - kHex));
    }
    return true;
}

// Copies text and its NUL into a caller's buffer.
bool CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    if (buffer == nullptr)
        return true;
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
    const std::string folder = Folder();
    ::mkdir((StateRoot() + "/run").c_str(), 01777);
    ::mkdir(folder.c_str(), 0755);
    std::ostringstream text;
    text << "kind " << (record.cdrom ? "cdrom" : "disk") << "\nmedium " << (record.medium ? 1 : 0) << "\n";
    if (record.medium) {
        char serial[9];
        std::snprintf(serial, sizeof serial, "%08X", record.serial);
        text << "filesystem " << record.fileSystem << "\nserial " << serial << "\nlabel " << Hex(record.label)
             << "\n";
    }
    const std::string temporary = folder + "/." + letter + "." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text.str();
        if (!out.flush())
            return false;
    }
    ::chmod(temporary.c_str(), 0644);
    return std::rename(temporary.c_str(), PathOf(letter).c_str()) == 0;
}

bool RemoveVolumeRecord(char letter)
{
    letter = Upper(letter);
    return IsLetter(letter) && (::unlink(PathOf(letter).c_str()) == 0 || errno == ENOENT);
}

bool RecordVolumeFlush(char letter)
{
    letter = Upper(letter);
    if (!IsLetter(letter))
        return false;
    ::mkdir((StateRoot() + "/run").c_str(), 01777);
    ::mkdir(Folder().c_str(), 0755);
    // One short write with O_APPEND: lines of concurrent flushes never mix.
    const int fd = ::open(FlushRecordPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char line[2] = {letter, '\n'};
    const bool written = ::write(fd, line, sizeof line) == static_cast<ssize_t>(sizeof line);
    ::close(fd);
    return written;
}

std::string ReadVolumeFlushes()
{
    std::ifstream in(FlushRecordPath());
    std::string letters;
    for (std::string line; std::getline(in, line);) {
        if (line.size() == 1 && IsLetter(line[0]))
            letters += line[0];
    }
    return letters;
}

void ClearVolumeRecords()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), error))
        std::filesystem::remove(entry.path(), error);
}

bool ReadVolumeRecord(char letter, SVolumeRecord& record)
{
    record = {};
    letter = Upper(letter);
    if (!IsLetter(letter))
        return false;
    std::ifstream in(PathOf(letter));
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
            return false;
        }
    }
    record.medium = medium;
    return kindSeen && mediumSeen && (!medium || (serialSeen && labelSeen && fileSystemSeen));
}

BOOL GetVolumeInformationA(LPCSTR rootPathName, LPSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength, LPDWORD fileSystemFlags,
                           LPSTR fileSystemNameBuffer, DWORD fileSystemNameSize)
{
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
    if (SVolumeRecord record; ReadVolumeRecord(letter, record))
        return record.cdrom ? DRIVE_CDROM : DRIVE_REMOVABLE;
    return Text::IsDriveLetterMapped(letter) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

} // namespace Qvt::Win32
