// The types that the archive builder's exports take, as the export table
// (QvtFsExports.table) names them. The generated QvtFsExports.h includes this
// first; the archive object only passes by pointer.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"

class QApplication;

namespace Qvt {

class CFSImage;

} // namespace Qvt
