// TfrmOptions, the console's options dialog: four pages (general, the
// image wizards' default compression and cipher, the version check with its
// proxy) over the user options of UserOptionsTable.h. The dialog loads them
// when it is made and writes nothing before OK: OK checks the proxy
// settings when the proxy is to be used, saves every value and ends the
// dialog; Cancel leaves the registry as it was.
//
// The lists carry their ids as item data and select by id, so a stored id
// the core does not list selects nothing (and saves as none).
#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Messages/Qt/FormWindow.h"
#include "Platform/Ui/Form.h"
#include "QvtMainUI/UserOptionsTable.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace Qvt {

class IConsoleCore;

// The caption of the dialog's own message boxes.
inline constexpr char kOptionsMessageCaption[] = "Ormavel2004";
inline constexpr char kSaveOptionsFailedText[] = "程序异常,不能保存设置";
inline constexpr uint32_t kOptionsHelpTopic = 0x80000016;

class TfrmOptions : public Ui::TForm {
public:
    // Runs FormCreate. `core` lists the ciphers, modes and compressors and
    // shows help; it must outlive the form.
    explicit TfrmOptions(IConsoleCore& core, QWidget* owner = nullptr);
    ~TfrmOptions() override;

private:
    void BuildGeneralPage(QWidget* page);
    void BuildCompressPage(QWidget* page);
    void BuildCipherPage(QWidget* page);
    void BuildAutoUpdatePage(QWidget* page);

    // Fills the four lists from the core, then shows the stored options.
    void FormCreate();
    void FillLists();
    void LoadOptions();

    void cbbDefCompressAlgorithmChange();
    void cbbDefCipherAlgorithmChange();
    void cbbUserProxyClick();
    // Checks the proxy settings in use, saves, and ends the dialog with OK;
    // raises the class library's exception when the options cannot be
    // saved, and the dialog stays.
    void btnOKClick();
    void btnHelpClick();

    // A choice of RC6 as the default cipher asks first: No goes back to the
    // cipher chosen before.
    void ConfirmWeakCipher();
    // The options as the controls show them.
    SUserOptions ShownOptions() const;

    IConsoleCore& mCore;
    Messages::CFormWindow mWindow;
    // What was loaded: texts the user did not touch are saved as they were
    // stored, byte for byte.
    SUserOptions mLoaded;
    int mCipherIndex = -1; // the cipher list's choice before the current one
    bool mLoading = false;

    QTabWidget* pctlSettings;
    QWidget* tabGeneral;
    QWidget* tabCompress;
    QWidget* tabCipher;
    QWidget* tabAutoUpdate;

    QCheckBox* chkSingleInstance;
    QCheckBox* ckbImageBuilder;
    QGroupBox* rgActionAfterCloseMainWin;
    QButtonGroup* mCloseActions;
    QGroupBox* gbSysSuspend;
    QComboBox* cbbSysSuspendAction;

    QLabel* lblDefCompressAlgorithm;
    QComboBox* cbbDefCompressAlgorithm;
    QLabel* lblDefCompressLevel;
    QComboBox* cbbDefCompressLevel;

    QLabel* lblDefCipherAlgorithm;
    QComboBox* cbbDefCipherAlgorithm;
    QLabel* lblDefCipherMode;
    QComboBox* cbbDefCipherMode;

    QLabel* lblCheckPeriod;
    QComboBox* cbbCheckPeriod;
    QCheckBox* cbbUserProxy;
    QGroupBox* gbProxy;
    QLabel* lblProxyType;
    QComboBox* cbbProxyType;
    QLabel* lblProxyAddr;
    QLineEdit* edtProxyAddr;
    QLabel* lblProxyPort;
    QSpinBox* sedtProxyPort;
    QLabel* lblUserName;
    QLineEdit* edtUserName;
    QLabel* lblUserPasswd;
    QLineEdit* edtUserPasswd;

    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
};

} // namespace Qvt
