// What registering a shell extension told the shell on the platform it was
// written for (its file types, their icon, its handlers), told a freedesktop
// desktop: the data files a program keeps beside it (<folder>/share, with a
// list of them in share/qvtarken/desktop-files) copied into the user's data
// folder, or taken out again, and the desktop's caches made anew where their
// tools are installed (update-mime-database, update-desktop-database,
// gtk-update-icon-cache). The data folder is $XDG_DATA_HOME when set, else
// the system's (/usr/local/share) for root, else ~/.local/share.
#pragma once

#include <string>

namespace Qvt::Desktop {

std::string XdgDataHome();

// Copies each listed file of `share` to the same place under the data
// folder (replacing what is there), then updates the caches; false with
// the reason in `error` (a file, the system's text) at the first failure.
bool InstallDataFiles(const std::string& share, std::string& error);
// Removes the listed files from the data folder (a file already gone is no
// failure), then updates the caches. A file that cannot be removed does not
// stop the others: false, with every such file and its reason in `error`.
bool RemoveDataFiles(const std::string& share, std::string& error);

} // namespace Qvt::Desktop
