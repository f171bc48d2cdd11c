// The CD-from-disc wizard's first page: the source drive and read speed,
// the disc's table of contents (with a popup to read it again, eject or
// load the tray) and the two read options. Its logic is the CdSourceModel;
// the page owns the ASPI access the model uses, made with the page.
#pragma once

#include <memory>

#include "Base/Win32Types.h"
#include "QvtCoreDLL/DiscReader/CdSourceModel.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

class QAction;
class QCheckBox;
class QComboBox;
class QMenu;
class QTimer;
class QTreeWidget;

namespace Qvt {

class IWnAspi32;

class TfrmFileCdromImageFromCdrom final : public TWizardPageForm {
public:
    static constexpr int kDelayRefreshMilliseconds = 2000;

    explicit TfrmFileCdromImageFromCdrom(const SWizardServices& services = WizardServices());
    ~TfrmFileCdromImageFromCdrom() override;

    void InitializeThisPage() override;
    void UpdateButtons() override;

    // The handlers, as the controls call them.
    void RefreshToc();
    void actLoadTrayExecute();
    void actEjectTrayExecute();
    void DelayRefreshTimerTimer();

protected:
    void btnNextClick() override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void FillLists();

    IWnAspi32* mWnAspi32 = nullptr;
    Win32::HANDLE mWnAspi32AccessMutex = nullptr;
    std::unique_ptr<CdSourceModel> mModel;

    QComboBox* cbbSourceCdrom;
    QComboBox* cbbReadSpeed;
    QTreeWidget* lvTOC;
    QCheckBox* ckbIgnoreReadError;
    QCheckBox* ckbReadSubChnl;
    QPushButton* btnRefreshTOC;
    QMenu* pmPopupMenu;
    QAction* actRefreshToc;
    QAction* actEjectTray;
    QAction* actLoadTray;
    QTimer* DelayRefreshTimer;
};

} // namespace Qvt
