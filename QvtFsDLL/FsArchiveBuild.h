// Building an archive into a file under the progress dialog: the target is
// opened (created anew, or opened to append to a copy of the self-extracting
// program), the dialog is shown with the target's name in its caption, and
// its work procedure packs the archive object into the file, reporting to
// the library's current progress dialog.
#pragma once

#include <cstdint>

#include "Shared/FsArchive/FSImage.h"
#include "Shared/FsArchive/FileStream.h"

namespace Qvt {

// What the work procedure gets.
struct CallbackContext {
    CFSImage* image;
    CFileStream* output;
    uint8_t layout;     // EFSLayout: 1 stand-alone, 2 appended
    uint8_t optionFlag; // 0 or 1
};

// The work procedure: a fresh random pool, then PackArchive with zlib at
// level 3 and AES, reporting to ProgressCallback at the pace of
// CFSPacedProgress.
CErrorState PackWorkProc(void* context);

// Forwards a report to the library's current progress dialog and answers
// its pair (-99987 once Cancel was clicked).
CErrorState ProgressCallback(uint32_t flags, const char* text, uint32_t memberPercent, uint32_t overallPercent);

// Builds the archive of `image` into `target` (a Windows path in code page
// 936): stand-alone in a file created anew, or, when `append`, at the end of
// the existing file. The dialog made for the build is the current progress
// dialog while it runs; the one before it is current again afterwards, so a
// build started from a message pumped by another build's report leaves the
// outer build reporting to its own dialog. On success the file is closed and
// {0, 0} answered; a failed build leaves the file as far as it was written.
// -99975 for a null image, -99995 off the application's thread or without an
// application (nothing is opened), -99993 with the system error when the
// target does not open (also a missing file to append to), -99987 when the
// user cancelled (the dialog closed before the work, Cancel during it), else
// PackArchive's failure or the close's.
CErrorState BuildArchive(CFSImage* image, const char* target, bool append, uint32_t optionFlag);

} // namespace Qvt
