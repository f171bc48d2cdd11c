#include "QvtCoreDLL/Ui/CoreDialogs.h"

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "Base/ErrorTable.h"
#include "Base/QvtAssert.h"
#include "Base/SystemErrorText.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/Synchronize.h"
#include "Platform/Ui/UiApplication.h"
#include "QvtCoreDLL/Doctor/ImageDoctorForm.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "QvtCoreDLL/Ui/AboutForm.h"
#include "QvtCoreDLL/Ui/DllApplication.h"
#include "Shared/include/Halvorn/DynHalvorn.h"

namespace Qvt::Core {
namespace {

constexpr const char* kProductCaption = "Ormavel";
constexpr uint32_t kErrorTextSize = 512;

// The public-key library's own text for one of its failure values: the
// library in the installation folder, bound for this one call. Without the
// library or its text entry the text stays empty.
void PublicKeyErrorText(uint32_t answer, char* text, uint32_t size)
{
    text[0] = '\0';
    std::string path;
    if (InstallFolderFilePath("Halvorn.dll", kQvtProductKey, kQvtRootValue, Win32::HKEY_LOCAL_MACHINE, path)
            .IsError())
        return;
    const CDynHalvorn library(path.c_str());
    if (CDynHalvorn::Call(library.HalvornGetErrorText, static_cast<int32_t>(answer), text, size) != kHalvornOk)
        text[0] = '\0';
    text[size - 1] = '\0';
}

} // namespace

CErrorState RunWithBusyDialog(const char* text, BusyCallback callback, void* firstDatum, void* secondDatum)
{
    QVT_ASSERT(reinterpret_cast<uintptr_t>(callback) >= 0x10000 && "callback");
    if (!CanShowForms())
        return CErrorState(eQvtError_FeatureUnavailable, 0);
    CErrorState result;
    Ui::Synchronize([&] {
        std::unique_ptr<TfrmAppBusy> form(new (std::nothrow) TfrmAppBusy);
        if (!form) {
            result.SetError(eQvtError_OutOfMemory, 0);
            return;
        }
        if (text != nullptr)
            form->SetMessage(text);
        form->SetCallback(callback, firstDatum, secondDatum);
        form->ShowModal();
        result = form->Result();
    });
    return result;
}

void ShowAbout(std::function<void()> checkForNewVersion)
{
    if (!CanShowForms())
        return;
    Ui::Synchronize([&] {
        TfrmAbout form(std::move(checkForNewVersion));
        form.ShowModal();
    });
}

void ShowErrorBox(int32_t errorCode, uint32_t systemError)
{
    QVT_ASSERT(CErrorState(errorCode, systemError).IsError() && "error.IsError()");
    if (errorCode == 0 || (errorCode == eQvtError_Cancelled && systemError == 0))
        return;
    if (!CanShowForms())
        return;
    // The code table's text, and the system's reason on a line of its own.
    std::string text;
    if (errorCode == eQvtError_PublicKey) {
        std::array<char, kErrorTextSize> library{};
        PublicKeyErrorText(systemError, library.data(), kErrorTextSize);
        text = library.data();
    } else {
        text = ErrorPairText(errorCode, systemError);
    }
    Ui::MessageBox(nullptr, text, kProductCaption, Ui::MB_OK | Ui::MB_ICONERROR);
}

CErrorState RepairImage(const char* controlFilePath)
{
    if (!CanShowForms())
        return CErrorState(eQvtError_FeatureUnavailable, 0);
    bool ok = false;
    Ui::Synchronize([&] {
        TfrmImageDoctor doctor;
        ok = doctor.Execute(controlFilePath);
    });
    // No button of the doctor ends it with OK: a closed doctor is a cancel.
    return ok ? CErrorState() : CErrorState(eQvtError_Cancelled, 0);
}

} // namespace Qvt::Core
