// The files a run makes, and only those, are what an unfinished run takes
// back. A creator claims every file it will write before it opens it:
// names the user did not agree to replace are created anew, exclusively,
// so an existing file is never touched; names the user agreed to replace
// are emptied once every other claim succeeded. Each claimed name is
// recorded in the context; when the wizard closes unfinished the frame
// deletes exactly the recorded files, newest first.
//
// The export's path buffer: the caller's buffer is checked before the
// wizard runs (the data-file page then refuses longer paths) and receives
// the new control file's path after a successful run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Base/ErrorState.h"

namespace Qvt {

struct WizardContext;

// Claims `names` (UTF-8, Windows form) for the run: a name not in
// `replaceConsent` is created empty with CREATE_NEW; one in it is emptied
// (CREATE_ALWAYS) after all the others were created. Each file made or
// emptied is added to `createdFiles`. The first failure ends the claim with
// {-99993, the system error}: {-99993, 80} for a name that exists without
// the user's consent, left untouched; a consented file is then not emptied.
// A name with no code page 936 form fails with the conversion's pair.
CErrorState ClaimNewFiles(WizardContext& context, std::span<const std::string> names);

// Deletes the files in `createdFiles`, newest first, and empties the list;
// what cannot be deleted stays.
void DeleteCreatedFiles(WizardContext& context);

// Before the wizard runs: a null buffer or a size of 0 is -99975; otherwise
// `maxControlPathBytes` becomes size - 1, room for the path and its zero.
CErrorState AcceptPathBuffer(WizardContext& context, const char* buffer, uint32_t bufferSize);

// After a successful run: `controlFileName` in code page 936 with its zero.
// A path that does not fit is never cut: -99980 and the buffer zeroed (so is
// it for a path with no code page 936 form, with the conversion's pair).
CErrorState CopyPathOut(const WizardContext& context, char* buffer, uint32_t bufferSize);

} // namespace Qvt
