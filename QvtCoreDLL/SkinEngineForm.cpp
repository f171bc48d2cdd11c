#include "QvtCoreDLL/SkinEngineForm.h"

namespace Qvt {

TfrmSkinEngine::TfrmSkinEngine() : QWidget(nullptr)
{
    setObjectName(QStringLiteral("frmSkinEngine"));
    setWindowTitle(QStringLiteral("ThemeEngine"));
    resize(189, 100);
    // Never shown: it only has to exist while the application does.
    setAttribute(Qt::WA_DontShowOnScreen);
}

} // namespace Qvt
