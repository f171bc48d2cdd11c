#include "QvtCoreDLL/Ui/DllApplication.h"

#include <QApplication>

#include "Base/QvtAssert.h"
#include "External/QvtSkinDLL/QvtSkinDLL.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Ui/UiApplication.h"
#include "QvtCoreDLL/SharedBlock/SharedBlockCalls.h"
#include "QvtCoreDLL/Ui/SkinEngineForm.h"

namespace Qvt::Core {
namespace {

// A plain pointer, not a guard with a destructor: nothing of this may run
// after Qt is gone.
TfrmSkinEngine* gSkinForm = nullptr;

void DestroySkinForm()
{
    TfrmSkinEngine* form = gSkinForm;
    gSkinForm = nullptr;
    delete form;
}

} // namespace

void HandOverApplication(QApplication* host)
{
    QVT_ASSERT(host != nullptr && "app");
    Ui::AdoptApplication(host);
    // The skin form's window hears the skin changes from the event loop.
    Messages::BindMessagesToQt();
    DestroySkinForm();
    gSkinForm = new TfrmSkinEngine(CoreSharedBlockCalls(), GetSkinDLLHandle());
    Ui::AtApplicationExit(&DestroySkinForm);
}

bool CanShowForms()
{
    return Ui::Application() != nullptr;
}

TfrmSkinEngine* SkinForm()
{
    return gSkinForm;
}

} // namespace Qvt::Core
