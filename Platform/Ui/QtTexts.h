// Qt's own texts in the system's language. The dialogs and views Qt builds
// for the forms (the file dialogs' labels, columns and places, the buttons
// of its boxes, the edit menus, the file types) speak Chinese as the
// platform's common dialogs did: the program carries a catalogue of these
// texts in the system's own words, and Qt's Chinese catalogue, where the
// machine has one, covers whatever else Qt shows. File types are named by
// the MIME database's Chinese comments.
#pragma once

namespace Qvt::Ui {

// Installs both catalogues into the application and makes Chinese (China)
// the default locale, once per application. AdoptApplication calls it.
void InstallQtTexts();

} // namespace Qvt::Ui
