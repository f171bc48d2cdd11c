// What the image builder window does with every image it made: the image
// joins the user's image database, and every program is told that the
// image list changed, so that the console shows the new image.
#pragma once

#include "Platform/Win32/Win32Types.h"

namespace Qvt {

// Adds `imagePath` (UTF-8) to the image database under its mutex, unless it
// is there already, and saves the database; then broadcasts
// `registeredMessage` (the system's registered message) with
// QVT_NOTIFY_IMAGE_LIST_CHANGED to all top-level windows. A step that fails
// ends it quietly: nothing is saved or broadcast.
void AddImageToImageDatabase(const char* imagePath, Win32::UINT registeredMessage);

} // namespace Qvt
