// Rewriting a file so that a failure, or the program's end at any moment,
// leaves the old file or the new one whole, never a mix and never nothing:
// the new bytes go to a temporary file of the target's folder (a "qvt"
// name), are flushed to the disk, take the old file's access rights and then
// replace it in one move, written through. No step deletes or truncates the
// old file; a failed rewrite removes its temporary file. A target that
// another program holds open is not replaced (the move is refused with 32).
#pragma once

#include <cstdint>
#include <functional>

#include "Base/ErrorState.h"

namespace Qvt {

class CFile;

namespace Core {

// Writes the new contents into the open (empty) temporary file.
using FileContentWriter = std::function<CErrorState(CFile& file)>;

// The steps of a rewrite, in order.
enum class EReplaceStep : uint8_t {
    CreateTemporary,
    Write,
    Flush,
    CopySecurity,
    Replace,
};

// Asked before each step of a rewrite; an answer other than 0 fails that
// step with it as the system error. Empty: every step runs.
using ReplaceStepCheck = std::function<uint32_t(EReplaceStep step)>;

// Makes `path` (stored form: code page 936, Windows syntax) a file of what
// `write` writes. On failure {-99975, the failing step's system error}; the
// file at `path` is then as it was.
CErrorState WriteFileByReplacing(const char* path, const FileContentWriter& write,
                                 const ReplaceStepCheck& beforeStep = {});

} // namespace Core
} // namespace Qvt
