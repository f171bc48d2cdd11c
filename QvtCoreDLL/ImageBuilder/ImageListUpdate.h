// What the programs that change the user's image database do with it: each
// change is made under the database's mutex on a freshly loaded copy and
// saved at once, and every program is then told that the image list
// changed, so that the console shows it. The image builder window adds
// every image it made; the image wiper takes out the image it destroyed.
#pragma once

#include "Base/EncodedText.h"
#include "Base/Win32Types.h"

namespace Qvt {

// Adds `imagePath` to the image database, unless it is there
// already, and saves the database; then broadcasts `registeredMessage` (the
// system's registered message) with QVT_NOTIFY_IMAGE_LIST_CHANGED to all
// top-level windows. A step that fails ends it quietly: nothing is saved or
// broadcast.
void AddImageToImageDatabase(const CUtf8Text& imagePath, Win32::UINT registeredMessage);

// Takes `imagePath` (in any letter case) out of the image database
// when it is listed, and saves the database either way: true when every
// step succeeded. It broadcasts nothing.
bool RemoveImageFromImageDatabase(const CUtf8Text& imagePath);

// Sends QVT_NOTIFY_IMAGE_LIST_CHANGED with `registeredMessage` to all
// top-level windows, waiting at most kQvtBroadcastTimeout for each.
void BroadcastImageListChanged(Win32::UINT registeredMessage);

} // namespace Qvt
