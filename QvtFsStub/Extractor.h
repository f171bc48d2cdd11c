// The self-extracting run: the passphrase and target-folder question, the
// archive behind the program's own file, and every member recreated below
// the target folder under the progress display, with the questions for
// files that exist or cannot be created. Failures are told to the user; the
// run answers its pair for the callers that want it.
//
// The run asks through IExtractQuestions and reports through IExtractHost
// (ExtractQuestions.h): the program passes its forms (ExtractDialogs.h),
// tests and benchmarks their own.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Base/QvtArray.h"
#include "QvtFsStub/ExtractQuestions.h"
#include "QvtFsStub/MemberFileWriter.h"
#include "QvtFsStub/TargetFolder.h"
#include "Shared/FsArchive/FSImage.h"
#include "Shared/FsArchive/FileStream.h"

// The extractor's work record (the builder's is Qvt::CallbackContext).
struct CallbackContext {
    // The passphrase's bytes and a NUL; zeroed when released.
    Qvt::CSecureArray<char> passphrase;
    // The target folder: its Windows form (code page 936), through which
    // every member's name is mapped, and the folder held open.
    std::string targetFolder;
    Qvt::CTargetFolder target;
    Qvt::CFSImage* image = nullptr;
    Qvt::CFileStream* ownFile = nullptr;
    Qvt::IExtractQuestions* questions = nullptr;
    Qvt::IExtractHost* host = nullptr;
    // Writes small members' new files beside the run, while it runs, and
    // inflates some of them.
    Qvt::CMemberFileWriter* writer = nullptr;

    // The choices that hold for the rest of the run once made.
    EReplaceChoice replaceChoice = REPLACE_NONE;
    EFailedChoice failedChoice = FAILED_NONE;

    // The folders made for folder members (relative host paths) and their
    // DOS date-times, set again once every member is written.
    std::vector<std::pair<std::string, uint32_t>> folderDates = {};
    // Why the first member refused for its name, or a link on its way, was
    // refused.
    Qvt::CErrorState refused = {};
};

// The whole run over the archive appended to the program `programPath` (a
// host path): asks, extracts and tells what failed (a folder that could not
// be made, or the failure for anything but Cancel). Answers the pair:
// -99987 after Cancel or a folder that could not be made, -99938 (or the
// name's decoding failure) when a member's name was refused, the others
// extracted; else the failure that ended the run.
Qvt::CErrorState ExtractProgramArchive(const std::string& programPath, Qvt::IExtractQuestions& questions,
                                       Qvt::IExtractHost& host);

// The work run under the progress display: every member in chain order.
Qvt::CErrorState ExtractAllCallback(void* context);

// Writes the file member `member`, read from `archive`, to `relative` (a
// host path below the target), asking before it replaces a file and when
// the file cannot be created; its date, then its read-only attribute,
// follow the data. With the context's writer, a small member's new file is
// written by the writer, and a failure of a file before it may be
// answered instead.
Qvt::CErrorState ExtractMemberToFile(CallbackContext& context, std::string relative,
                                     const Qvt::SMemberInfo& member, Qvt::CStream& archive);

// Sets the last-write time of `name` in the folder `folder` (without
// following a link), or of the file `folder` itself when `name` is null, to
// the DOS date-time (date in the high 16 bits, local time). False when the
// date-time is invalid or the time cannot be set.
bool SetPathDate(int folder, const char* name, uint32_t dosDateTime);

// Has the C library read the local time zone once for the whole run: left
// to itself it looks at /etc/localtime again at every local date it turns
// into a file time, one look per extracted member. Call before any thread
// starts (it sets TZ, to the same zone, when it is unset).
void HoldTimeZone();
