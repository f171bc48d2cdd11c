// The console's commands that belong to no pane: new images, the tool
// programs, the options, the skins, help and About, the version check, the
// vendor's web pages, and a drive's property sheets and files. They run on
// the core (IConsoleCore) and reach the window only through its frame
// (IConsoleFrame); the image list that new images join and the device tree
// whose selected drive the drive commands take are handed in once made.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

#include "Base/ErrorState.h"

class CDynHalvornHelper;

namespace Qvt {

class CDeviceTreePane;
class CImageListPane;
class IConsoleCore;
class IConsoleFrame;

namespace Ui {
class CTrayIcon;
}

inline constexpr char kHomePage[] = "https://brennix.example/";
inline constexpr char kSupportPage[] = "https://brennix.example/support.php";
inline constexpr int kProductNumber = 10000;
inline constexpr char kSupportMail[] = "mailto:support@brennix.example";

// The support page's address for this product.
std::string SupportAddress();

// Starts the program `program` of `folder` by its full path, without
// arguments, and does not wait; false when it could not be started.
bool StartToolProgram(const QString& folder, const char* program);

class CConsoleCommands final : public QObject {
public:
    // Connects the commands to the frame's actions and menu entries; the
    // frame, the core, the public-key helper and the tray icon outlive the
    // commands.
    CConsoleCommands(IConsoleFrame& frame, IConsoleCore& core, CDynHalvornHelper& publicKeyHelper,
                     Ui::CTrayIcon& trayIcon);

    // The panes, once made (none: the commands that need one do nothing).
    void UseDeviceTree(CDeviceTreePane* tree) { mDeviceTree = tree; }
    void UseImageList(CImageListPane* images) { mImageList = images; }

    // A new image's wizard, and the image joins the list, focused. The tool
    // programs beside the console. The options dialog, whose OK tells every
    // program. A skin entry's choice, kept for the next start and told to
    // every program.
    void actNewMemDiskImageExecute();
    void actNewFileDiskImageExecute();
    void actNewCdromImageExecute();
    void actNewCdromImageFromFileExecute();
    void actImageBuilderExecute();
    void actImageDoctorExecute();
    void actImageWiperExecute();
    void actOptionsExecute();
    void SkinMenuItemClick(int32_t skinId);
    void actShellPropertyExecute();
    void actSystemPropertyExecute();
    void actExplorerExecute();
    void actHelpIndexExecute();
    void actHelpContentExecute();
    void actAboutExecute();
    void mniAutoUpdateClick();
    void actCompanyHomepageExecute();
    void actSupportExecute();
    void actEMailExecute();

    // A drive's property sheets and its files in the file manager; the root
    // path is "X:\". What the desktop lacks does nothing.
    void ShowShellProperties(const std::string& rootPath);
    void ShowSystemProperties(char letter);
    void OpenInExplorer(const std::string& rootPath);

private:
    void ConnectCommands();
    // A wizard's answer and the path it filled: the image joins the list.
    void AddNewImage(const CErrorState& wizard, const char* path);
    // The tree's selected drive; '\0' for none.
    char SelectedDriveLetter() const;

    IConsoleFrame& mFrame;
    IConsoleCore& mCore;
    CDynHalvornHelper& mPublicKeyHelper;
    Ui::CTrayIcon& mTrayIcon;
    CDeviceTreePane* mDeviceTree = nullptr;
    CImageListPane* mImageList = nullptr;
};

} // namespace Qvt
