// The image builder window's save action: pressing the window's tree into
// a new CD image. The window calls it for its "压制" action and, on success,
// clears its modified mark and adds the new image to the image database.
#pragma once

#include <string>

#include "Shared/Common/ErrorState.h"

namespace Qvt {

class TfrmFileDeviceImageMain;

// Presses the tree of `window` (its model's files, its root's name as the
// volume identifier, its public-key helper) into a new CD image, asking the
// user for its settings. On success `controlFileName` holds the new image's
// control file (UTF-8). -99987 when the user cancelled.
CErrorState PressImage(TfrmFileDeviceImageMain& window, std::string& controlFileName);

} // namespace Qvt
