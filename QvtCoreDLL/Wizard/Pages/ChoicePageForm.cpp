/*
 * Builds the two labelled combo boxes of a choice page and adapts them to the presenter's
 * IIdChoiceBox interface. Each entry's id travels as the combo item's data, and "no selection" is
 * current index -1. The form's constructor lays out both rows, disables the parameter row and
 * Next, and passes only user activations on to the presenter's SelectionChanged. Initialization
 * runs the base page's setup before the presenter's, and the presenter then sets the Prior and
 * Next buttons through EnableButtons.
 */
#include "QvtCoreDLL/Wizard/Pages/ChoicePageForm.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace Qvt {
namespace {

constexpr int kLabelWidth = 80;

// A label and its box in one row, from the top of the page's controls.
CComboChoiceBox NewChoiceBox(QWidget* page, const TChoicePageForm::SBoxNames& names, int row)
{
    const QRect area = TWizardPageForm::kControlArea;
    // Rows are 44 pixels apart, starting 24 below the control area's top: row 0 sits at
    // area.y()+24 and row 1 at area.y()+68.
    const int y = area.y() + 24 + row * 44;
    auto* label = new QLabel(names.caption, page);
    label->setObjectName(QString::fromLatin1(names.label));
    label->setGeometry(area.x() + 16, y, kLabelWidth, kWizardRowHeight);
    auto* box = new QComboBox(page);
    box->setObjectName(QString::fromLatin1(names.box));
    // The box starts 8 pixels right of the label's right edge and stretches to 16 pixels inside
    // the control area's right edge, so its width follows from the fixed label width.
    const int x = label->geometry().right() + 8;
    box->setGeometry(x, y, area.right() - 16 - x, kWizardRowHeight);
    // Buddying lets the label's mnemonic move the focus to the box.
    label->setBuddy(box);
    return CComboChoiceBox(box, label);
}

} // namespace

void CComboChoiceBox::Fill(const std::vector<SIdEntry>& entries)
{
    mBox->clear();
    for (const SIdEntry& entry : entries)
        mBox->addItem(QString::fromStdString(entry.text), entry.id);
    // Fill leaves nothing selected, so SelectedId answers no value until Select or the user picks
    // an entry.
    mBox->setCurrentIndex(-1);
}

void CComboChoiceBox::Select(int32_t id)
{
    // findData answers -1 for an id that no entry carries, which clears the selection instead of
    // keeping the old one.
    mBox->setCurrentIndex(mBox->findData(id));
}

std::optional<int32_t> CComboChoiceBox::SelectedId() const
{
    if (mBox->currentIndex() < 0)
        return std::nullopt;
    return mBox->currentData().toInt();
}

void CComboChoiceBox::SetEnabled(bool enabled)
{
    mBox->setEnabled(enabled);
    // The label follows the box, so a disabled parameter row looks disabled as a whole.
    mLabel->setEnabled(enabled);
}

TChoicePageForm::TChoicePageForm(const char* objectName, const QString& caption, const SWizardServices& services,
                                 const SBoxNames& choice, const SBoxNames& parameter)
    : TWizardPageForm(objectName, caption, services),
      mChoice(NewChoiceBox(this, choice, 0)),
      mParameter(NewChoiceBox(this, parameter, 1))
{
    mParameter.SetEnabled(false);
    btnNext->setEnabled(false);
    // The user's picks only: what the page selects itself reports nothing.
    for (const CComboChoiceBox* choiceBox : {&mChoice, &mParameter})
        QObject::connect(choiceBox->Box(), &QComboBox::activated, this, [this] { Presenter().SelectionChanged(); });
}

void TChoicePageForm::InitializeThisPage()
{
    // The base page's setup runs first; the presenter then fills, selects and computes the
    // buttons.
    TWizardPageForm::InitializeThisPage();
    Presenter().InitializeThisPage();
}

void TChoicePageForm::EnableButtons(bool prior, bool next)
{
    btnPrior->setEnabled(prior);
    btnNext->setEnabled(next);
}

} // namespace Qvt
