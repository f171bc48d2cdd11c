// The driver's entry to an image, as the mount service and the units reach
// it: the image factory the driver entry makes, and the step that opens the
// files of a chain attached without them (a unit restored at driver start)
// at the unit's first request.
#pragma once

#include <cstdint>

#include "Shared/Common/ErrorState.h"

namespace Qvt {

class CQvtMedium;

// The driver entry's pair for its image factory (DriverParts): making it
// also gives the logical units their deferred-open step.
CErrorState CreateDriverImageFactory();
void DestroyDriverImageFactory();

// The files of the medium's chain, opened for a request of
// `requesterProcessId` (OpenImageFilesAs).
CErrorState OpenChainFiles(CQvtMedium& medium, uint32_t requesterProcessId);

} // namespace Qvt
