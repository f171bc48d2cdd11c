#include "QvtShellExt/SelfDecryptingExe.h"

#include <string_view>

#include "Base/Cp936Bytes.h"
#include "Base/LastError.h"
#include "Base/QvtArray.h"
#include "Base/QvtMemory.h"
#include "Base/Win32Error.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/UiExceptions.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/FileCopyApi.h"
#include "Platform/Win32/FileTimeApi.h"
#include "Platform/Win32/FindFileApi.h"
#include "Platform/Win32/ShellApi.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "Shared/Common/FailureLog.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;

// The passphrase buffer, and the longest text the helper may answer.
constexpr uint32_t kPassphraseSize = 255;
constexpr char kStubName[] = "QvtFsStub.SFX";
constexpr char kExeFilter[] = "所有EXE文件(*.exe)|*.exe";
constexpr char kWaitText[] = "请稍候，程序正在进行数据处理.......";

// DOS date-times of the first and the last moment the format holds (the
// date in the high word).
constexpr uint32_t kEarliestDosDateTime = 0x00210000; // 1980-01-01 00:00:00
constexpr uint32_t kLatestDosDateTime = 0xFF9FBF7D;   // 2107-12-31 23:59:58
// 1980-01-01 00:00:00 as a file time.
constexpr uint64_t kFileTime1980 = 119600064000000000;

// The folder part of a stored path, up to and with its last "\"; a path
// without one gives its drive ("E:" of "E:x") or nothing. Walks characters,
// since a trail byte may be 0x5C.
std::string FolderPart(std::string_view path)
{
    size_t end = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    for (size_t at = 0; at < path.size(); at += Text::Cp936CharLength(path, at)) {
        if (path[at] == '\\')
            end = at + 1;
    }
    return std::string(path.substr(0, end));
}

// The last-write time as archives keep it: local time, as a DOS date-time
// (date in the high word), held to the years the format can say.
uint32_t LocalDosDateTime(const FILETIME& lastWrite)
{
    FILETIME local;
    WORD date = 0, time = 0;
    if (FileTimeToLocalFileTime(&lastWrite, &local) && FileTimeToDosDateTime(&local, &date, &time))
        return uint32_t{date} << 16 | time;
    const uint64_t value = uint64_t{lastWrite.dwHighDateTime} << 32 | lastWrite.dwLowDateTime;
    return value < kFileTime1980 ? kEarliestDosDateTime : kLatestDosDateTime;
}

// The pair of a failed search step: a name that has no stored form is a
// text failure, anything else a folder that could not be read.
CErrorState SearchFailure(DWORD error)
{
    if (error == ERROR_NO_UNICODE_TRANSLATION || error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE)
        return {eQvtError_StringOperation, error};
    return {eQvtError_FileOpen, error};
}

// One entry found: its member, then, for a real folder, what it holds.
CErrorState AddEntry(CShellExtEngine& engine, const WIN32_FIND_DATAA& entry, const std::string& folder,
                     const std::string& prefix, uint32_t handle)
{
    const std::string name = entry.cFileName;
    CUtf8Text member, source;
    CErrorState result = Text::ToUtf8(CCp936Text(prefix + name), member);
    if (result.IsntError())
        result = Text::ToUtf8(CCp936Text(folder + name), source);
    // A link is archived as what it points to, and never followed into.
    const DWORD attributes = entry.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT;
    if (result.IsntError())
        result = engine.AddArchiveMember(handle, member, source, LocalDosDateTime(entry.ftLastWriteTime), attributes);
    const bool descend =
        (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY;
    if (result.IsntError() && descend)
        result = AddTreeToArchive(engine, folder + name + "\\*.*", folder + name + "\\", prefix + name + "\\", handle);
    return result;
}

// The work shown under the wait message.
struct SSelectionWork {
    CShellExtEngine& engine;
    const std::vector<CCp936Text>& selection;
};

void AddSelectionWork(CErrorState* error, void* context, uint32_t handle)
{
    const SSelectionWork& work = *static_cast<const SSelectionWork*>(context);
    *error = AddSelectionToArchive(work.engine, work.selection, handle);
}

// The save dialog on `target`, which becomes the chosen file. The dialog
// shows host paths: a target with no host form (a virtual unit's root)
// proposes its bare name in the dialog's own folder.
CErrorState ChooseTarget(CShellExtEngine& engine, std::string& target)
{
    std::string proposed;
    if (Text::HostPathFromWindows(target, proposed).IsError()) {
        const CErrorState named = Text::Utf8FromCp936(target.substr(FolderPart(target).size()), proposed);
        if (named.IsError())
            return named;
    }
    const CErrorState chosen = engine.ShowSaveDialog(".exe", kExeFilter, proposed);
    if (chosen.IsError())
        return chosen;
    return Text::WindowsPathFromHost(proposed, target);
}

// CreateArchive with the passphrase in the engine's UTF-8, wiped after.
CErrorState CreateArchive(CShellExtEngine& engine, const char* passphrase, uint32_t& handle)
{
    std::string utf8;
    CErrorState result = Text::Utf8FromCp936(passphrase, utf8);
    if (result.IsntError())
        result = engine.CreateArchive(handle, utf8);
    WipeMemory(utf8.data(), utf8.size());
    return result;
}

} // namespace

CErrorState BuildSelfDecryptingExe(CShellExtEngine& engine, const std::vector<CCp936Text>& selection, HWND)
{
    if (selection.empty())
        throw Ui::Exception("List index out of bounds (0)");
    std::string target = selection.front().Bytes() + ".exe";

    CSecureArray<char> passphrase;
    CErrorState result = passphrase.SetSize(kPassphraseSize);
    if (result.IsntError())
        result = engine.GetPassphrase(passphrase.Data(), kPassphraseSize);
    if (result.IsntError())
        result = ChooseTarget(engine, target);
    uint32_t handle = 0;
    if (result.IsntError())
        result = CreateArchive(engine, passphrase.Data(), handle);
    if (result.IsntError()) {
        SSelectionWork work{engine, selection};
        result = engine.RunWithWaitMessage(kWaitText, handle, AddSelectionWork, &work);
    }
    bool copied = false;
    if (result.IsntError()) {
        result = CopyStub(target);
        copied = result.IsntError();
    }
    if (result.IsntError()) {
        CUtf8Text utf8;
        result = Text::ToUtf8(CCp936Text(target), utf8);
        if (result.IsntError())
            result = engine.BuildArchive(handle, utf8, true);
    }
    if (handle != 0)
        IgnoreError(engine.FreeArchive(handle), "the build's outcome is decided");
    // The target is the flow's own once the stub's copy stood there.
    if (copied && result.IsError())
        DeleteFileA(target.c_str());
    SHChangeNotify(SHCNE_DELETE | SHCNE_CREATE, SHCNF_PATHA, target.c_str(), target.c_str());
    if (result.IsError() && !result.IsCancelError())
        LogFileFailure("making the self-decrypting program", target.c_str(), result);
    return result; // the passphrase buffer is wiped as it is freed
}

CErrorState AddSelectionToArchive(CShellExtEngine& engine, const std::vector<CCp936Text>& selection,
                                  uint32_t handle)
{
    CErrorState result;
    for (const CCp936Text& path : selection) {
        result = AddTreeToArchive(engine, path.Bytes(), FolderPart(path.View()), ".\\", handle);
        if (result.IsError())
            break;
    }
    return result;
}

CErrorState AddTreeToArchive(CShellExtEngine& engine, const std::string& pattern, const std::string& folder,
                             const std::string& prefix, uint32_t handle)
{
    const bool driveRoot = pattern.size() == 3 && pattern[1] == ':' && pattern[2] == '\\';
    const std::string search = driveRoot ? pattern + "*.*" : pattern;
    WIN32_FIND_DATAA entry;
    const HANDLE found = FindFirstFileA(search.c_str(), &entry);
    if (found == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? CErrorState() : SearchFailure(error);
    }
    CErrorState result;
    for (bool more = true; result.IsntError();) {
        const std::string_view name = entry.cFileName;
        if (more && name != "." && name != "..")
            result = AddEntry(engine, entry, folder, prefix, handle);
        if (result.IsError())
            break;
        more = FindNextFileA(found, &entry);
        if (!more) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES)
                break;
            result = SearchFailure(error);
        }
    }
    FindClose(found);
    return result;
}

CErrorState CopyStub(const std::string& target)
{
    const auto failed = [](DWORD reason) { return CErrorState(eQvtError_InvalidArgument, reason); };
    // The installation's folder, else the one this module was installed in.
    std::string stub;
    if (const CErrorState found = InstallFolderFilePath(kStubName, kQvtProductKey, kQvtRootValue, HKEY_LOCAL_MACHINE,
                                                        stub, reinterpret_cast<const void*>(&CopyStub));
        found.IsError())
        return failed(found.SystemError());

    // The copy goes to a new file beside the target first, so that a
    // failed copy leaves the target as it was.
    char temporary[MAX_PATH];
    const std::string folder = FolderPart(target);
    if (GetTempFileNameA(folder.empty() ? "." : folder.c_str(), "qvt", 0, temporary) == 0)
        return failed(GetLastError());
    if (CopyFileA(stub.c_str(), temporary, FALSE) && MoveFileExA(temporary, target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return {};
    const DWORD reason = GetLastError();
    DeleteFileA(temporary);
    return failed(reason);
}

} // namespace Qvt
