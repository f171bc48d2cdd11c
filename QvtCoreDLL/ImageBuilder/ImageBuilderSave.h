// The image builder window's save action: pressing the window's tree into
// a new CD image. The window calls it for its "压制" action and, on success,
// clears its modified mark and adds the new image to the image database.
#pragma once

#include <string>

#include "Base/EncodedText.h"
#include "Base/ErrorState.h"

class CDynHalvornHelper;

namespace Qvt {

class ImageBuilderTreeModel;

// The busy dialog's text while the builder works on its tree.
inline constexpr char kBusyText[] = "请稍候，程序正在进行数据处理.......";

// Presses the tree of `model` (its files, its root's name as the volume
// identifier) into a new CD image: the ISO builder lays the image out under
// the busy dialog, then the wizard asks for the image's settings and its
// creator writes it; `pkiHelper` (may be null) serves public-key images. A
// layout that fails is shown in a box and answers -99987; so does a wizard
// the user left. A creation that failed answers its pair (the progress page
// has shown it). On success `controlFileName` holds the new image's control
// file (Windows form).
CErrorState PressImage(const ImageBuilderTreeModel& model, CDynHalvornHelper* pkiHelper,
                       CUtf8Text& controlFileName);

} // namespace Qvt
