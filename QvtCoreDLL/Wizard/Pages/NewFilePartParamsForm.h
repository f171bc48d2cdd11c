// The new-data-file dialog: the folder of one data file, picked in a tree of
// the machine's folders, and its size in MB. "新建目录" makes a sub-folder
// of the selected one and starts renaming it in place. Its logic is the
// NewFilePartParamsModel; the data-file set page owns the dialog and reuses
// it for every add and edit, so it keeps the folder last chosen.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <QString>

#include "Platform/Ui/Form.h"
#include "QvtCoreDLL/Wizard/Pages/NewFilePartParamsModel.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

class QFileSystemModel;
class QShowEvent;
class QPushButton;
class QSpinBox;
class QTreeView;

namespace Qvt {

class TfrmNewFilePartParams final : public Ui::TForm {
public:
    static constexpr int kWidth = 286;
    static constexpr int kHeight = 373;

    explicit TfrmNewFilePartParams(QWidget* owner, const SWizardServices& services = WizardServices());

    // The selected folder (Linux path), empty when none.
    std::string GetFolder() const;
    // Selects `folder` in the tree when it is there.
    void SetFolder(const std::string& folder);
    uint32_t GetAllocateSizeMB() const;
    // The most MB the page allows for this data file, which the size box
    // then shows.
    void SetAllocateSizeLimit(uint32_t sizeMB);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FolderLoaded(const QString& folder);
    bool FoldersAboveLoaded() const;
    void shlShellTreeChange();
    void btnNewDirectoryClick();
    void btnOKClick();

    NewFilePartParamsModel mModel;
    QFileSystemModel* mFolders;
    // The folders whose entries the tree has read.
    std::set<QString> mLoadedFolders;
    // SetFolder's selection is kept in view while the folders above it are
    // being read.
    bool mRevealing = false;
    QTreeView* shlShellTree;
    QPushButton* btnNewDirectory;
    QSpinBox* sedtAllocateSizeMB;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

} // namespace Qvt
