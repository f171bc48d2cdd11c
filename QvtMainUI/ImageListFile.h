// The image list file (".QVL"): an ini file in code page 936 that carries a
// set of image paths to another account or machine. Its "Images" section
// holds "Count", its "ImageLocation" section the paths under the keys 0 to
// Count - 1, and a warning section asks people not to edit it.
#pragma once

#include <string>
#include <vector>

#include "Base/EncodedText.h"
#include "Base/ErrorState.h"
#include "Platform/Win32/IniDocument.h"

namespace Qvt {

// Writes the warning, the count and the paths (in order) into `file`;
// entries it already held stay unless overwritten. The file is code page
// 936, and this is where the list's paths change encoding: a path without a
// form there is refused with the conversion's pair ({-99994, 1113}) and
// `file` is left as it was, so that no list silently misses an image.
CErrorState WriteImageList(Win32::CIniDocument& file, const std::vector<CUtf8Text>& paths);

// The paths that `file` lists, in key order: the keys of
// "ImageLocation" that name a number below "Count" (read as the profile
// calls read numbers; nothing when it is not above 0). Only keys present
// are looked at, whatever the count; a path that does not decode, and a
// key's second occurrence, are skipped.
std::vector<CUtf8Text> ReadImageList(const Win32::CIniDocument& file);

} // namespace Qvt
