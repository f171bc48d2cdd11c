// The core library's hidden skin form, made when a host hands over its
// application and gone when the application ends. It holds the look of the
// library's themed windows; for now it is the hidden form alone, with its
// name, caption and size, and applies no look.
#pragma once

#include <QWidget>

namespace Qvt {

class TfrmSkinEngine : public QWidget {
public:
    TfrmSkinEngine();
};

} // namespace Qvt
