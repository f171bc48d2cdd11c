// Bitmap resources as pictures: what loading a picture from a resource
// library's bitmap gave the forms.
#pragma once

#include <QPixmap>

#include "Base/Win32Types.h"

namespace Qvt::Ui {

// The bitmap resource `id` of `module` (Platform/Win32/ResourceApi.h); a
// null pixmap when the module has no such bitmap or its data are not a
// bitmap.
QPixmap LoadBitmapResource(Win32::HMODULE module, Win32::WORD id);

} // namespace Qvt::Ui
