#include "QvtFsStub/Extractor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "Base/LastError.h"
#include "Base/LittleEndian.h"
#include "Platform/Posix/FolderAt.h"
#include "Platform/Posix/Transfer.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/Win32Time.h"
#include "Shared/FsArchive/FSHeader.h"
#include "Shared/FsArchive/FSLayout.h"
#include "Shared/FsArchive/FSMemberData.h"
#include "Shared/FsArchive/MemberPath.h"
#include "Shared/FsArchive/ReadAheadStream.h"

namespace Qvt {
namespace {

constexpr uint32_t kReadOnly = 0x01;
constexpr uint32_t kPauseMilliseconds = 500;

// A member's file, written from the descriptor's position on.
class CDescriptorStream final : public CStream {
public:
    explicit CDescriptorStream(int fd) : mFd(fd) {}

    CErrorState Read(uint32_t, void*, uint32_t& moved) override
    {
        moved = 0;
        return CErrorState(eQvtError_FileRead, Win32::Win32ErrorFromErrno(EBADF));
    }
    CErrorState Write(uint32_t count, const void* buffer) override
    {
        // A write the file takes none of: the disk is full.
        if (const int error = Posix::WriteAll(mFd, buffer, count); error != 0)
            return CErrorState(eQvtError_FileWrite,
                               Win32::Win32ErrorFromErrno(error == Posix::kNothingMoved ? ENOSPC : error));
        mPosition += count;
        RaiseHighWater(mPosition);
        return {};
    }
    CErrorState Flush() override { return {}; }

private:
    int mFd;
};

// A member's bytes collected in memory, for the writer.
class CMemoryOutput final : public CStream {
public:
    explicit CMemoryOutput(uint64_t size) { bytes.reserve(size); }

    CErrorState Read(uint32_t, void*, uint32_t& moved) override
    {
        moved = 0;
        return CErrorState(eQvtError_FileRead, Win32::Win32ErrorFromErrno(EBADF));
    }
    CErrorState Write(uint32_t count, const void* buffer) override
    {
        const auto* const data = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), data, data + count);
        return {};
    }
    CErrorState Flush() override { return {}; }

    std::vector<uint8_t> bytes;
};

// The last-write time the DOS date-time `dosDateTime` (date in the high 16
// bits, local time) stands for; false when it is no valid date-time.
bool FileTimeOf(uint32_t dosDateTime, timespec& time)
{
    Win32::FILETIME local{};
    Win32::FILETIME utc{};
    if (!Win32::DosDateTimeToFileTime(static_cast<Win32::WORD>(dosDateTime >> 16),
                                      static_cast<Win32::WORD>(dosDateTime & 0xFFFF), &local) ||
        !Win32::LocalFileTimeToFileTime(&local, &utc))
        return false;
    time = Win32::TimespecFromFileTime(utc);
    return true;
}

// Waits for the files written beside the run. When one of them failed, its
// failure is answered and the files queued after it, made empty and never
// written, are taken away again: the run ends there, as it would have had
// it written that file itself.
CErrorState FinishWrites(const CallbackContext& context)
{
    if (context.writer == nullptr)
        return {};
    std::vector<std::string> unwritten;
    const CErrorState failure = context.writer->Drain(unwritten);
    for (const std::string& relative : unwritten)
        static_cast<void>(context.target.RemoveCreatedFile(relative));
    return failure;
}

// The host path of `relative` below the target, as the user sees it.
std::string ShownPath(const CallbackContext& context, std::string_view relative)
{
    const std::string& target = context.target.Path();
    return (target == "/" ? std::string() : target) + "/" + std::string(relative);
}

// Maps the stored name `cp936Name` below the target: `relative` becomes its
// host path below the target folder. MapMemberPath's mapping, with the
// look at the disk made through the target, which keeps what it read.
CErrorState MapBelowTarget(const CallbackContext& context, std::string_view cp936Name, std::string& relative)
{
    std::vector<std::string> names;
    if (CErrorState error = MemberNames(cp936Name, names); error.IsError())
        return error;
    return context.target.Resolve(names, relative);
}

// `relative` with its last name replaced by `newName` (UTF-8, as typed),
// mapped as a member's name is.
CErrorState RenamedPath(const CallbackContext& context, const std::string& relative, const std::string& newName,
                        std::string& renamed)
{
    const size_t slash = relative.rfind('/');
    std::string name = slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
    name += newName;
    std::replace(name.begin(), name.end(), '/', '\\');
    std::string cp936;
    if (CErrorState error = Text::Cp936FromUtf8(name, cp936); error.IsError())
        return error;
    return MapBelowTarget(context, cp936, renamed);
}

// Whether an archive is appended to the program: its main header's magic
// in the file's last 212 bytes. The stub alone has none (-99939, a header
// the program needs is not there); a damaged archive is found by the read.
CErrorState CheckArchiveAppended(CStream& ownFile)
{
    EFSLayout layout = FS_LAYOUT_APPENDED;
    uint64_t mainAt = 0;
    CErrorState error = LocateFSMainHeader(ownFile, layout, mainAt);
    if (error.ErrorCode() == eQvtError_HeaderMalformed)
        return CErrorState(eQvtError_HeaderMissing);
    uint8_t magic[4] = {};
    uint32_t moved = 0;
    if (error.IsntError()) {
        ownFile.SetPosition(mainAt + CFSHeader::kMagicOffset);
        error = ownFile.Read(sizeof magic, magic, moved);
    }
    if (error.IsntError() && (moved != sizeof magic || LoadLE32(magic) != FS_MAIN_HEADER_MAGIC))
        error = CErrorState(eQvtError_HeaderMissing);
    return error;
}

// Sets the date of a folder member again, deepest folders first: writing
// into a folder changes its date after it was set.
void SetFolderDates(const CallbackContext& context)
{
    auto folders = context.folderDates;
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return std::count(a.first.begin(), a.first.end(), '/') > std::count(b.first.begin(), b.first.end(), '/');
    });
    for (const auto& [relative, dateTime] : folders) {
        Posix::CUniqueFd parent;
        if (context.target.OpenParent(relative, false, parent).IsntError())
            SetPathDate(parent.Get(), std::string(LastName(relative)).c_str(), dateTime);
    }
}

// Makes the folder member's folder and sets its date. A folder that cannot
// be made is told in a message and ends the run as a Cancel does, so that
// no second message follows.
CErrorState ExtractFolder(CallbackContext& context, const std::string& relative, uint32_t dateTime)
{
    if (CErrorState error = context.target.MakeFolders(relative); error.IsError()) {
        if (error == kTargetLinkRefused)
            return error;
        // A file before it that failed ends the run first.
        if (CErrorState written = FinishWrites(context); written.IsError())
            return written;
        context.questions->TellFolderNotMade(ShownPath(context, relative));
        return CErrorState(eQvtError_Cancelled);
    }
    // A folder takes none of the attributes the extractor sets; its date
    // only.
    Posix::CUniqueFd parent;
    if (context.target.OpenParent(relative, false, parent).IsntError())
        SetPathDate(parent.Get(), std::string(LastName(relative)).c_str(), dateTime);
    context.folderDates.emplace_back(relative, dateTime);
    return {};
}

// The file `relative` names could not be created: skipped after Skip or Skip
// all (which then holds), -99987 after Cancel.
CErrorState AskFailedCreate(CallbackContext& context, const std::string& relative)
{
    if (context.failedChoice == FAILED_SKIP_ALL)
        return {};
    return context.questions->AskFailedCreate(ShownPath(context, relative), context.failedChoice);
}

// Asks whether the file at `relative` is replaced; `relative` follows a
// rename. `skip` is set when the member is not written.
CErrorState AskReplace(CallbackContext& context, std::string& relative, bool& skip)
{
    skip = false;
    if (context.replaceChoice != REPLACE_YES_TO_ALL && context.replaceChoice != REPLACE_NO_TO_ALL) {
        context.replaceChoice = REPLACE_NONE;
        EEntryKind kind = EEntryKind::File;
        do {
            std::string newName;
            if (CErrorState error =
                    context.questions->AskReplace(std::string(LastName(relative)), context.replaceChoice, newName);
                error.IsError())
                return error;
            if (context.replaceChoice != REPLACE_RENAME)
                break;
            // A new name that cannot be taken (it leaves the folder, holds a
            // character no Windows name may) is asked for again.
            std::string renamed;
            if (RenamedPath(context, relative, newName, renamed).IsError() ||
                context.target.Lookup(renamed, kind).IsError()) {
                kind = EEntryKind::File;
                continue;
            }
            relative = std::move(renamed);
        } while (kind == EEntryKind::File || kind == EEntryKind::Other);
    }
    skip = context.replaceChoice == REPLACE_NO || context.replaceChoice == REPLACE_NO_TO_ALL;
    return {};
}

// Opens the file at `relative` for a member's data, asking before it
// replaces a file and when the file cannot be created; `file` stays closed
// when the member is skipped. `relative` follows a rename; `created` tells
// whether the file is new.
CErrorState OpenMemberFile(CallbackContext& context, std::string& relative, Posix::CUniqueFd& file, bool& created)
{
    // Most members' files are new: made at once, without a look first.
    created = context.target.CreateNewFile(relative, file).IsntError();
    if (created)
        return {};
    // The files before it are written before anything is asked or
    // replaced: one that failed ends the run here.
    if (CErrorState error = FinishWrites(context); error.IsError())
        return error;
    EEntryKind kind = EEntryKind::Missing;
    if (CErrorState error = context.target.Lookup(relative, kind); error.IsError())
        return error;
    if (kind == EEntryKind::File || kind == EEntryKind::Other) {
        bool skip = false;
        if (CErrorState error = AskReplace(context, relative, skip); error.IsError() || skip)
            return error;
    }
    if (CErrorState error = context.target.CreateFile(relative, file); error.IsError())
        return error == kTargetLinkRefused ? error : AskFailedCreate(context, relative);
    return {};
}

// Hands the small member `member`, with its new file, to the writer:
// its stored bytes while the writer has room to inflate them, else
// inflated into memory here. A member that fails keeps in its file what was
// inflated, as one written while it inflates does, once the files before it
// are written.
CErrorState WriteBeside(CallbackContext& context, Posix::CUniqueFd file, std::string relative,
                        const SMemberInfo& member, CStream& archive)
{
    const CFSMemberHeader& header = member.mHeader;
    CMemberFileWriter::SFile written{std::move(file), {}, nullptr, {}, false, std::move(relative)};
    CErrorState error;
    if (context.writer->TakesStoredData() && header.GetStoredSize() <= FS_DATA_PIECE_SIZE) {
        error = context.image->ReadStoredData(archive, member, written.data, *context.host);
        if (error.IsntError())
            written.stored = &header;
    } else {
        CMemoryOutput output(header.GetUncompressedSize());
        error = context.image->ExtractMember(archive, member, output, *context.host);
        written.data = std::move(output.bytes);
    }
    if (error.IsntError()) {
        timespec date{};
        if (FileTimeOf(header.GetDateTime(), date))
            written.date = date;
        written.readOnly = (header.GetAttributes() & kReadOnly) != 0;
    }
    context.writer->Write(std::move(written));
    if (error.IsntError())
        return {};
    const CErrorState before = FinishWrites(context);
    return before.IsError() ? before : error;
}

} // namespace
} // namespace Qvt

using namespace Qvt;

void HoldTimeZone()
{
    // Unset, TZ means this file, which the library then reads again each
    // time; named, it is read when the name changes only.
    ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
}

bool SetPathDate(int folder, const char* name, uint32_t dosDateTime)
{
    timespec time{};
    return FileTimeOf(dosDateTime, time) && Posix::SetModificationTime(folder, name, time);
}

CErrorState ExtractMemberToFile(CallbackContext& context, std::string relative, const SMemberInfo& member,
                                CStream& archive)
{
    // A large member is written as it inflates, after the files before it.
    const bool small = context.writer != nullptr &&
                       member.mHeader.GetUncompressedSize() <= CMemberFileWriter::kLargestMember;
    if (!small) {
        if (CErrorState error = FinishWrites(context); error.IsError())
            return error;
    }
    Posix::CUniqueFd file;
    bool created = false;
    if (CErrorState error = OpenMemberFile(context, relative, file, created); error.IsError() || !file.Valid())
        return error;
    if (small && created)
        return WriteBeside(context, std::move(file), std::move(relative), member, archive);

    CDescriptorStream output(file.Get());
    if (CErrorState error = context.image->ExtractMember(archive, member, output, *context.host);
        error.IsError())
        return error;
    // The date before the read-only attribute, which would otherwise keep
    // the file from being changed; failures of either are not the member's.
    const CFSMemberHeader& header = member.mHeader;
    SetPathDate(file.Get(), nullptr, header.GetDateTime());
    if ((header.GetAttributes() & kReadOnly) != 0)
        static_cast<void>(Posix::RemoveWritePermissions(file.Get()));
    if (const int error = file.Close(); error != 0)
        return CErrorState(eQvtError_FileWrite, Win32::Win32ErrorFromErrno(error));
    return {};
}

CErrorState ExtractAllCallback(void* data)
{
    auto& context = *static_cast<CallbackContext*>(data);
    IExtractHost& progress = *context.host;
    CErrorState error = progress.UpdateProgress(FS_PROGRESS_TEXT | FS_PROGRESS_MEMBER | FS_PROGRESS_OVERALL, "", 0, 0);
    const uint32_t count = context.image->GetMemberCount();
    // The members' data lie one after the other.
    CReadAheadStream archive(*context.ownFile);
    CMemberFileWriter writer(context.image->GetMainHeaderEx());
    context.writer = &writer;
    uint32_t done = 0;
    for (const SMemberInfo* member = context.image->NextMember(nullptr); member != nullptr && error.IsntError();
         member = context.image->NextMember(member)) {
        const CFSMemberHeader& header = member->mHeader;
        std::string shown;
        static_cast<void>(Text::Utf8FromCp936ForDisplay(header.GetName(), shown));
        error = progress.UpdateProgress(FS_PROGRESS_TEXT | FS_PROGRESS_MEMBER, shown.c_str(), 0, 0);
        if (error.IsError())
            break;

        // A name that cannot be mapped, or is refused for where it leads,
        // costs that member only; the first such failure ends the run once
        // the others are extracted.
        std::string relative;
        CErrorState refused = MapBelowTarget(context, header.GetName(), relative);
        if (refused.IsntError()) {
            error = header.IsFolder() ? ExtractFolder(context, relative, header.GetDateTime())
                                      : ExtractMemberToFile(context, std::move(relative), *member, archive);
            if (error == kTargetLinkRefused)
                std::swap(refused, error);
        }
        if (refused.IsError() && context.refused.IsntError())
            context.refused = refused;
        if (error.IsError())
            break;
        ++done;
        error = progress.UpdateProgress(FS_PROGRESS_MEMBER | FS_PROGRESS_OVERALL, "", 100,
                                        static_cast<uint32_t>(uint64_t{done} * 100 / count));
    }
    // A file written beside the run that failed came before the member
    // the run stopped at, if any.
    if (CErrorState written = FinishWrites(context); written.IsError())
        error = written;
    context.writer = nullptr;
    if (error.IsntError()) {
        SetFolderDates(context);
        if (count != 0)
            progress.Pause(kPauseMilliseconds);
        error = context.refused;
    }
    return error;
}

CErrorState ExtractProgramArchive(const std::string& programPath, IExtractQuestions& questions, IExtractHost& host)
{
    CallbackContext context;
    context.questions = &questions;
    context.host = &host;

    // The own file first: a program with no archive behind it says so
    // before it asks for anything.
    std::string programWindows;
    CFileStream ownFile;
    CErrorState error = Text::WindowsPathFromHost(programPath, programWindows);
    if (error.IsntError())
        error = ownFile.Open(programWindows.c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE);
    if (error.IsntError())
        error = CheckArchiveAppended(ownFile);

    std::error_code noFolder;
    std::string folder = std::filesystem::current_path(noFolder).string();
    if (error.IsntError())
        error = questions.AskPassphrase(folder, context.passphrase);

    if (error.IsntError()) {
        CFSImage image(context.passphrase.Data());
        error = image.IsError() ? image.ErrorState() : image.Open(ownFile, FS_LAYOUT_APPENDED);
        // The folder without a trailing separator, so no name doubles one.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (error.IsntError())
            error = Text::WindowsPathFromHost(folder, context.targetFolder);
        std::string targetHost;
        if (error.IsntError())
            error = Text::HostPathFromWindows(context.targetFolder, targetHost);
        if (error.IsntError())
            error = context.target.Open(targetHost);
        if (error.IsntError()) {
            context.image = &image;
            context.ownFile = &ownFile;
            error = host.RunWithProgress("解包自解密文件 - " + std::string(LastName(programPath)), &ExtractAllCallback,
                                         &context);
        }
    }

    if (error.IsError() && error != CErrorState(eQvtError_Cancelled, 0))
        questions.TellFailure(error);
    return error;
}
