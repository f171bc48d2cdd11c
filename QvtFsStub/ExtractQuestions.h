// What the self-extracting run asks its user, and the host it runs on. The
// run (Extractor.h) knows neither forms nor Qt: it asks through
// IExtractQuestions and shows its progress and pauses through IExtractHost.
// The program passes the forms' answers and the progress dialog
// (ExtractDialogs.h); tests pass their own.
#pragma once

#include <cstdint>
#include <string>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Shared/FsArchive/FSProgress.h"

// The answers to the question for a file that exists, as the run keeps
// them.
enum EReplaceChoice : int {
    REPLACE_NONE = 0,
    REPLACE_YES = 1,
    REPLACE_NO = 2,
    REPLACE_YES_TO_ALL = 3,
    REPLACE_NO_TO_ALL = 4,
    REPLACE_RENAME = 5,
};

// The answers to the question for a file that cannot be created.
enum EFailedChoice : int {
    FAILED_NONE = 0,
    FAILED_SKIP = 1,
    FAILED_SKIP_ALL = 2,
};

namespace Qvt {

// Texts are UTF-8; paths are host paths. Every question answers -99987
// when the user cancels it or closes it.
class IExtractQuestions {
public:
    // The target folder and the passphrase: `folder` is offered and, on OK,
    // replaced by the folder chosen; `passphrase` then holds the
    // passphrase's bytes (code page 936) and a NUL.
    virtual CErrorState AskPassphrase(std::string& folder, CSecureArray<char>& passphrase) = 0;
    // A file named `name` exists: replace it, keep it, the same for every
    // later file, or rename (then `newName` holds the name typed).
    virtual CErrorState AskReplace(const std::string& name, EReplaceChoice& choice, std::string& newName) = 0;
    // The file at `path` cannot be created: skip it, or skip every such
    // file.
    virtual CErrorState AskFailedCreate(const std::string& path, EFailedChoice& choice) = 0;
    // The folder at `path` could not be made.
    virtual void TellFolderNotMade(const std::string& path) = 0;
    // The failure that ended the run.
    virtual void TellFailure(const CErrorState& error) = 0;

protected:
    ~IExtractQuestions() = default;
};

// The work run under the progress display: it gets the data given with it.
using ExtractWork = CErrorState (*)(void* data);

// The progress display the run works under, and its closing pause.
class IExtractHost : public IFSProgress {
public:
    // Runs `work` with `data` under the progress display captioned
    // `caption`; answers the work's pair, -99987 when the display was
    // closed before the work began.
    virtual CErrorState RunWithProgress(const std::string& caption, ExtractWork work, void* data) = 0;
    // The pause after the last member, the last report shown throughout.
    virtual void Pause(uint32_t milliseconds) = 0;

protected:
    ~IExtractHost() = default;
};

} // namespace Qvt
