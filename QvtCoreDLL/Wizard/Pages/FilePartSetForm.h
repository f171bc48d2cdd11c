// The data-file set page, the next-to-last page of the memory-disk,
// file-disk and CD-image wizards: the new image's control file, and, with
// splitting on, the list of its data files (number, name, MB, folder) with
// the MB still to give, the volume-size shortcut and the buttons that move,
// add, edit and delete rows. Its logic is the DataFilePlanModel; the
// new-data-file dialog picks a row's folder and size.
#pragma once

#include <optional>

#include "QvtCoreDLL/Wizard/Pages/DataFilePlanModel.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

namespace Qvt {

class TfrmNewFilePartParams;

class TfrmFilePartSet final : public TWizardPageForm {
public:
    static constexpr uint32_t kHelpTopic = 0x80000011;

    explicit TfrmFilePartSet(const SWizardServices& services = WizardServices());

    DataFilePlanModel& Model() { return mModel; }

    // The page protocol.
    void InitializeThisPage() override;
    void UpdateButtons() override;

protected:
    void btnPriorClick() override;
    void btnNextClick() override;

private:
    // The list as the plan stands, names renumbered; one repaint.
    void RefreshList();
    // The selected row, or -1.
    int SelectedRow() const;
    void SelectRow(std::optional<size_t> row);
    void ScrollToRow(std::optional<size_t> row);
    // Moves the selected row's data up or down (a model operation); the
    // selection follows them.
    void MoveSelectedRow(size_t (DataFilePlanModel::*move)(size_t));

    void edtControlFileNameChange();
    void btnBrowserClick();
    void gbEnableSepVolumeCheckBoxClick(bool checked);
    void cbbVolumeSizeChange(int item);
    void btnMoveUpClick();
    void btnMoveDownClick();
    void btnAddNewFileInfoClick();
    void btnEditFileInfoClick();
    void btnDeleteFileInfoClick();

    DataFilePlanModel mModel;
    TfrmNewFilePartParams* mNewFilePartParams;
    QLineEdit* edtControlFileName;
    QPushButton* btnBrowser;
    QGroupBox* gbEnableSepVolume;
    QTreeWidget* lvFileInfoSet;
    QLabel* lblLeftSizeMB;
    QComboBox* cbbVolumeSize;
    QPushButton* btnMoveUp;
    QPushButton* btnMoveDown;
    QPushButton* btnAddNewFileInfo;
    QPushButton* btnEditFileInfo;
    QPushButton* btnDeleteFileInfo;
};

} // namespace Qvt
