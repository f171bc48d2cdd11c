// The open and save dialogs of the forms, as the class library's dialog
// components gave them: settings kept between runs (title, filter, default
// extension, file name, initial folder, options) and Execute, which shows
// the dialog modally and answers whether the user picked a file.
//
// Filters come in the class library's form, pairs of a description and its
// patterns: "QVT文件(*.QVT)|*.QVT|所有文件(*.*)|*.*" (several patterns of
// one pair separated by ";"). Patterns match names in any case, as on
// Windows, and "*.*" matches every name. Paths are host paths (UTF-8). The
// dialog's window carries the component's name ("OpenDialog"), so tests
// answer it like any other dialog.
//
// A dialog opens in the folder it is told, else in the folder last used in
// this program for its kind of file (its default extension, else its
// filter), else in the user's documents folder, else the home folder:
// never in the folder the program happened to start in.
#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace Qvt::Ui {

// Options.
inline constexpr unsigned ofOverwritePrompt = 0x01; // a save asks before replacing a file
inline constexpr unsigned ofHideReadOnly = 0x02;    // no read-only box (the dialogs here have none)
inline constexpr unsigned ofPathMustExist = 0x04;   // the folder must exist (always so here)
inline constexpr unsigned ofFileMustExist = 0x08;   // an open takes only an existing file
inline constexpr unsigned ofEnableSizing = 0x10;    // the window can be resized
inline constexpr unsigned ofAllowMultiSelect = 0x20; // an open takes several files (Files())

// The folder a dialog for files of `kind` opens in when it is told none,
// and the folder to remember for the kind once the user picked there.
QString StartFolder(const QString& kind);
void RememberFolder(const QString& kind, const QString& folder);

// The labels of a Qt file dialog in the system's words ("查找范围(&I):"),
// each bound to its field so that its mnemonic shows as one.
void SetFileDialogLabels(QFileDialog& dialog, const QString& lookIn, const QString& fileName,
                         const QString& fileType);

// The class library's SelectDirectory: a folder picked in the folder
// dialog, titled `title`, opened where folders of `kind` were last picked;
// empty when the user cancelled.
QString SelectDirectory(QWidget* owner, const QString& title, const QString& kind);

class TFileDialog {
public:
    enum class EKind { Open, Save };

    TFileDialog(QWidget* owner, const char* objectName, EKind kind);
    virtual ~TFileDialog() = default;

    void SetTitle(const QString& title) { mTitle = title; }
    void SetFilter(const QString& filter) { mFilter = filter; }
    // The extension a typed name without one gets, with or without its dot.
    void SetDefaultExt(const QString& extension) { mDefaultExt = extension; }
    void SetFileName(const QString& fileName) { mFileName = fileName; }
    // The folder the dialog opens in; empty: the file name's folder.
    void SetInitialDir(const QString& folder) { mInitialDir = folder; }
    void SetOptions(unsigned options) { mOptions = options; }
    // The kind of file whose last folder the dialog opens in; by default
    // its default extension, else its filter.
    void SetFolderKind(const QString& kind) { mFolderKind = kind; }

    // After a successful Execute: the picked file's full path (the first
    // one of a multiple selection), and every picked file.
    const QString& FileName() const { return mFileName; }
    const QStringList& Files() const { return mFiles; }

    // Shows the dialog modally, on the user-interface thread; true when the
    // user picked a file (which a must-exist open then holds, and an
    // overwrite prompt let replace). False without an application.
    bool Execute();

    // The filter in the form the dialog lists it: "description (patterns)",
    // each pattern matching in any case.
    static QStringList DialogFilters(const QString& filter);

private:
    QString Title() const;
    bool Run();
    void Prepare(QFileDialog& dialog) const;
    // Whether `chosen` may be taken; asks or tells the user where it may not.
    bool Acceptable(const QString& chosen) const;
    QString FolderKind() const;

    QWidget* mOwner;
    QString mObjectName;
    EKind mKind;
    QString mTitle;
    QString mFilter;
    QString mDefaultExt;
    QString mFileName;
    QString mInitialDir;
    QString mFolderKind;
    QStringList mFiles;
    unsigned mOptions = 0;
};

class TOpenDialog : public TFileDialog {
public:
    explicit TOpenDialog(QWidget* owner, const char* objectName = "OpenDialog")
        : TFileDialog(owner, objectName, EKind::Open)
    {
    }
};

class TSaveDialog : public TFileDialog {
public:
    explicit TSaveDialog(QWidget* owner, const char* objectName = "SaveDialog")
        : TFileDialog(owner, objectName, EKind::Save)
    {
    }
};

} // namespace Qvt::Ui
