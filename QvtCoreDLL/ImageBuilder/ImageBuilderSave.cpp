#include "QvtCoreDLL/ImageBuilder/ImageBuilderSave.h"

namespace Qvt {

// This build does not press images yet.
CErrorState PressImage(TfrmFileDeviceImageMain&, std::string&)
{
    return CErrorState(eQvtError_NotImplemented);
}

} // namespace Qvt
