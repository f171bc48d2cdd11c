#include "Platform/Win32/FindFileApi.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/PathSyntax.h"
#include "Platform/Text/Utf16.h"
#include "Platform/Text/Utf8.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/HostPath.h"
#include "Platform/Win32/Win32Time.h"

namespace Qvt::Win32 {
namespace {

// A name as NTFS orders and matches it: UTF-16 code units, upper-cased
// character by character (the simple Unicode mapping; a byte that is not
// UTF-8 keeps a place of its own after every character).
std::u16string NtfsFoldedName(std::string_view name)
{
    static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    std::u16string folded;
    folded.reserve(name.size());
    for (size_t pos = 0; pos < name.size();) {
        const Text::SUtf8Char c = Text::DecodeUtf8(name, pos);
        if (c.length == 0) {
            folded += static_cast<char16_t>(0xDC00 | static_cast<uint8_t>(name[pos]));
            ++pos;
            continue;
        }
        pos += c.length;
        char32_t upper = c.codePoint;
        if (upper >= 'a' && upper <= 'z')
            upper -= 'a' - 'A';
        else if (upper >= 0x80 && upper <= 0xFFFF && unicode != nullptr)
            upper = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(upper), unicode));
        Text::AppendUtf16(folded, upper);
    }
    return folded;
}

// Whether `name` matches `pattern` (both folded): * any run, ? one unit.
bool Matches(std::u16string_view name, std::u16string_view pattern)
{
    size_t n = 0, p = 0;
    size_t starPattern = std::u16string_view::npos, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starPattern = p++;
            starName = n;
        } else if (starPattern != std::u16string_view::npos) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

struct SFoundEntry {
    std::string name; // as the folder holds it (UTF-8 where it is UTF-8)
    std::u16string folded;
    struct stat st;
    bool link;
};

// One open search: its entries, sorted, and the next one to answer.
class CFindObject final : public CKernelObject {
public:
    explicit CFindObject(std::vector<SFoundEntry> entries) : mEntries(std::move(entries)) {}

    // The next entry into `data`; FALSE with the last error at the end or
    // for a name that has no code page 936 form.
    BOOL Next(WIN32_FIND_DATAA* data)
    {
        std::lock_guard lock(mLock);
        if (mNext == mEntries.size())
            return FailWith(ERROR_NO_MORE_FILES);
        return Fill(mEntries[mNext++], data);
    }

private:
    static BOOL Fill(const SFoundEntry& entry, WIN32_FIND_DATAA* data)
    {
        if (!Text::detail::IsValidWindowsName(entry.name))
            return FailWith(ERROR_INVALID_NAME);
        std::string cp936;
        const CErrorState converted = Text::Cp936FromUtf8(entry.name, cp936);
        if (converted.IsError())
            return FailWith(converted.SystemError() != 0 ? converted.SystemError() : ERROR_NO_UNICODE_TRANSLATION);
        if (cp936.size() >= sizeof data->cFileName)
            return FailWith(ERROR_FILENAME_EXCED_RANGE);
        std::memset(data, 0, sizeof *data);
        const struct stat& st = entry.st;
        if (S_ISDIR(st.st_mode))
            data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        else
            data->dwFileAttributes = (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_READONLY;
        if (entry.link)
            data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        data->ftCreationTime = FileTimeFromTimespec(st.st_ctim);
        data->ftLastAccessTime = FileTimeFromTimespec(st.st_atim);
        data->ftLastWriteTime = FileTimeFromTimespec(st.st_mtim);
        if (!S_ISDIR(st.st_mode)) {
            const uint64_t size = static_cast<uint64_t>(st.st_size);
            data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
            data->nFileSizeLow = static_cast<DWORD>(size);
        }
        std::memcpy(data->cFileName, cp936.data(), cp936.size());
        return TRUE;
    }

    std::mutex mLock;
    std::vector<SFoundEntry> mEntries;
    size_t mNext = 0;
};

// The entry at the Linux path `path`, named `name` in its folder; false
// for a link that points nowhere (or a name gone meanwhile).
bool StatEntry(const std::string& path, std::string name, std::u16string folded, SFoundEntry& entry)
{
    if (::lstat(path.c_str(), &entry.st) != 0)
        return false;
    entry.link = S_ISLNK(entry.st.st_mode);
    if (entry.link && ::stat(path.c_str(), &entry.st) != 0)
        return false;
    entry.folded = std::move(folded);
    entry.name = std::move(name);
    return true;
}

std::string JoinHost(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Splits a Windows pattern (code page 936) at its last separator, decoding
// first: many second bytes of the code page are 0x5C. The folder keeps its
// trailing separator ("C:\" stays a root).
DWORD SplitPattern(LPCSTR pattern, std::string& folder, std::string& lastName)
{
    if (pattern == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::string utf8;
    const CErrorState decoded = Text::Utf8FromCp936(pattern, utf8);
    if (decoded.IsError())
        return decoded.SystemError() != 0 ? decoded.SystemError() : ERROR_NO_UNICODE_TRANSLATION;
    const size_t separator = utf8.find_last_of("\\/");
    const size_t nameStart = separator == std::string::npos ? (utf8.size() >= 2 && utf8[1] == ':' ? 2 : 0)
                                                             : separator + 1;
    lastName = utf8.substr(nameStart);
    const CErrorState encoded = Text::Cp936FromUtf8(utf8.substr(0, nameStart), folder);
    return encoded.IsError() ? ERROR_INVALID_NAME : ERROR_SUCCESS;
}

// The entries of a wildcard search, or the Win32 error of its folder.
DWORD ListMatches(const std::string& hostFolder, const std::u16string& pattern, std::vector<SFoundEntry>& found)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(hostFolder.c_str()), ::closedir);
    if (!folder)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
    std::vector<SFoundEntry> dots, named;
    for (;;) {
        errno = 0; // readdir tells its end from a failure only by errno
        const dirent* item = ::readdir(folder.get());
        if (item == nullptr)
            break;
        const std::string_view name = item->d_name;
        std::u16string folded = NtfsFoldedName(name);
        SFoundEntry entry;
        if (!Matches(folded, pattern) ||
            !StatEntry(JoinHost(hostFolder, name), std::string(name), std::move(folded), entry))
            continue;
        (name == "." || name == ".." ? dots : named).push_back(std::move(entry));
    }
    if (errno != 0)
        return Win32ErrorFromErrno(errno);
    std::sort(dots.begin(), dots.end(), [](const SFoundEntry& a, const SFoundEntry& b) { return a.name < b.name; });
    std::sort(named.begin(), named.end(),
              [](const SFoundEntry& a, const SFoundEntry& b) { return a.folded < b.folded; });
    found = std::move(dots);
    found.insert(found.end(), std::make_move_iterator(named.begin()), std::make_move_iterator(named.end()));
    return found.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

} // namespace

HANDLE FindFirstFileA(LPCSTR fileName, WIN32_FIND_DATAA* data)
{
    std::string folder, lastName;
    DWORD error = data == nullptr ? ERROR_INVALID_PARAMETER : SplitPattern(fileName, folder, lastName);
    std::string host;
    if (error == ERROR_SUCCESS)
        error = HostPath(folder.empty() ? "." : folder.c_str(), host);
    std::vector<SFoundEntry> found;
    if (error == ERROR_SUCCESS) {
        if (lastName.empty()) {
            error = ERROR_FILE_NOT_FOUND; // a root is no entry of a folder
        } else if (lastName.find_first_of("*?") != std::string::npos) {
            error = ListMatches(host, NtfsFoldedName(lastName == "*.*" ? "*" : lastName), found);
        } else {
            // A plain name finds itself (in any case, as the path conversion
            // finds it).
            std::string path;
            error = HostPath(fileName, path);
            SFoundEntry entry;
            if (error == ERROR_SUCCESS) {
                std::string name = path.substr(path.find_last_of('/') + 1);
                std::u16string folded = NtfsFoldedName(name);
                if (StatEntry(path, std::move(name), std::move(folded), entry))
                    found.push_back(std::move(entry));
                else
                    error = ErrorOf(errno == 0 ? ENOENT : errno, path);
            }
        }
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    const std::shared_ptr<CFindObject> search = NewObject<CFindObject>(std::move(found));
    if (!search)
        return INVALID_HANDLE_VALUE;
    if (!search->Next(data))
        return INVALID_HANDLE_VALUE;
    const HANDLE handle = InsertHandle(search);
    return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL FindNextFileA(HANDLE findFile, WIN32_FIND_DATAA* data)
{
    if (data == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    const std::shared_ptr<CFindObject> search = ReferenceHandleAs<CFindObject>(findFile);
    return search ? search->Next(data) : FALSE;
}

BOOL FindClose(HANDLE findFile)
{
    if (!ReferenceHandleAs<CFindObject>(findFile))
        return FALSE;
    return CloseHandle(findFile);
}

} // namespace Qvt::Win32
