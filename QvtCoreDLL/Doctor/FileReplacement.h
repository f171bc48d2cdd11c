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

// Makes `path` (stored form: code page 936, Windows syntax) a file of what
// `write` writes. On failure {-99975, the failing step's system error}; the
// file at `path` is then as it was.
CErrorState WriteFileByReplacing(const char* path, const FileContentWriter& write);

// The steps of a rewrite, in order.
enum class EReplaceStep : uint8_t {
    CreateTemporary,
    Write,
    Flush,
    CopySecurity,
    Replace,
};

// Test seam: called before each step; an answer other than 0 fails that
// step with it as the system error. An empty function removes the seam.
using ReplaceStepSeam = std::function<uint32_t(EReplaceStep step)>;
void SetReplaceStepSeamForTesting(ReplaceStepSeam seam);

} // namespace Core
} // namespace Qvt
