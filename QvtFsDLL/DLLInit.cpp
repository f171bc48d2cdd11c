// The archive builder library's start and end: its own factories (the
// platform layer, AES and zlib), made before and released after every other
// static object of the library, its own copy of the drive map loaded from
// the registry, so that the stored paths its callers pass map to the
// folders theirs do, and the hand-over of the host's application,
// on which the library makes its skin form so that its dialog takes the
// system's skin.
#include <QApplication>

#include "External/QvtSkinDLL/QvtSkinDLL.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Posix/SharedLibrary.h"
#include "Platform/Registry/RegDriveMap.h"
#include "Platform/Ui/UiApplication.h"
#include "QvtCoreDLL/SharedBlock/SharedBlockCalls.h"
#include "QvtCoreDLL/Ui/SkinEngineForm.h"
#include "QvtFsDLL/QvtFsExports.h"
#include "Shared/FsArchive/InitHelper.h"

namespace Qvt {
namespace {

__attribute__((init_priority(101))) CInitHelper gInitHelper;

// A map that cannot be read leaves the default one (Z: is /).
const CErrorState gDriveMapLoaded = Registry::LoadDriveMap();

// A plain pointer, not a guard with a destructor: the form goes when the
// application ends (it is about to quit, or at the latest while it is
// destroyed), never from a static destructor, when Qt or the layers under
// the form may be gone.
TfrmSkinEngine* gSkinForm = nullptr;

void DestroySkinForm()
{
    TfrmSkinEngine* form = gSkinForm;
    gSkinForm = nullptr;
    delete form;
}

// The host's application now holds objects whose code is this library's
// (the skin form, the application's exit hook, the message binding): from
// the hand-over on, the library stays loaded for the process's life, and
// its skin form goes with the application.
void KeepLibraryLoaded()
{
    Posix::KeepLibraryLoaded(reinterpret_cast<const void*>(&DestroySkinForm));
}

} // namespace

namespace Fs {

void OverrideFSDLLApplication(QApplication* hostApplication)
{
    try {
        if (hostApplication == nullptr || hostApplication != Ui::Application() || !Ui::IsUiThread())
            return;
        KeepLibraryLoaded();
        Ui::AdoptApplication(hostApplication);
        // The skin form's window hears the skin changes from the event loop.
        Messages::BindMessagesToQt();
        const bool first = gSkinForm == nullptr;
        DestroySkinForm();
        gSkinForm = new TfrmSkinEngine(CoreSharedBlockCalls(), GetSkinDLLHandle());
        if (first)
            Ui::AtApplicationExit(&DestroySkinForm);
    } catch (...) {
        // Nobody to tell: the library's dialogs then keep the plain look.
    }
}

} // namespace Fs
} // namespace Qvt
