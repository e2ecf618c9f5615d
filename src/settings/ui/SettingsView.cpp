#include "settings/ui/SettingsView.h"

#include "base/CountText.h"
#include "services/PermissionManager.h"
#include "settings/Preferences.h"
#include "settings/UpdateManager.h"
#include "settings/ui/SettingsLook.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <iterator>
#include <utility>
#include <vector>

namespace brimvale {

using namespace settingslook;

const SettingsView::SizeOption SettingsView::kMinimumSizeOptions[5] = {
    {"1 KB", 1'000}, {"10 KB", 10'000}, {"100 KB", 100'000}, {"1 MB", 1'000'000}, {"10 MB", 10'000'000},
};

namespace {

// One section of the grouped form: a plain header above a rounded card whose rows are split by thin lines.
class FormSection : public Card
{
public:
    FormSection(const QString& title, QVBoxLayout* form) : Card(8)
    {
        QLabel* header = label(title, TextStyle::Headline);
        header->setContentsMargins(4, 0, 0, 0);
        form->addWidget(header);
        form->addWidget(this);
        m_rows = new QVBoxLayout(this);
        m_rows->setContentsMargins(12, 0, 12, 0);
        m_rows->setSpacing(0);
    }

    /// Adds `row` below the others, a thin line between them; returns the widget that holds it.
    QWidget* addRow(QLayout* row)
    {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, withOpacity(palette.color(QPalette::WindowText), 0.1));
        line->setPalette(palette);
        m_rows->addWidget(line);
        auto* holder = new QWidget;
        row->setContentsMargins(0, 8, 0, 8);
        holder->setLayout(row);
        m_rows->addWidget(holder);
        m_lines.push_back({holder, line});
        showLines();
        return holder;
    }

    /// Shows or hides a row added by `addRow`, with its line: no empty row and no line without a row
    /// above it.
    void setRowVisible(QWidget* row, bool visible)
    {
        row->setVisible(visible);
        showLines();
    }

private:
    void showLines()
    {
        bool rowAbove = false;
        for (const auto& [row, line] : m_lines) {
            const bool shown = !row->isHidden();
            line->setVisible(shown && rowAbove);
            rowAbove = rowAbove || shown;
        }
    }

    QVBoxLayout* m_rows = nullptr;
    std::vector<std::pair<QWidget*, QFrame*>> m_lines; ///< each row with the line above it
};

} // namespace

SettingsView::SettingsView(PermissionManager* permissionManager, UpdateManager* updateManager,
                           QWidget* parent)
    : QWidget(parent), m_permissionManager(permissionManager), m_updateManager(updateManager)
{
    setWindowTitle(tr("Settings"));

    auto* content = new QWidget;
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(20, 16, 20, 16);
    form->setSpacing(6);
    buildPermissions(form);
    form->addSpacing(10);
    buildScanning(form);
    form->addSpacing(10);
    buildDuplicateDetection(form);
    form->addSpacing(10);
    buildUpdates(form);
    form->addSpacing(10);
    buildGeneral(form);
    form->addStretch(1);

    // The form is taller than the fixed window on large fonts and small screens; it scrolls then, as a form
    // does.
    auto* scrollArea = new QScrollArea;
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollArea);

    connect(m_permissionManager, &PermissionManager::hasFullDiskAccessChanged, this,
            &SettingsView::showPermission);
    connect(m_updateManager, &UpdateManager::canCheckForUpdatesChanged, this, &SettingsView::showUpdates);
    connect(m_updateManager, &UpdateManager::automaticallyChecksForUpdatesChanged, this,
            &SettingsView::showUpdates);
    showPermission();
    showPreferences();
    showUpdates();
}

void SettingsView::buildPermissions(QVBoxLayout* form)
{
    auto* section = new FormSection(tr("Permissions"), form);
    auto* row = new QHBoxLayout;
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    text->addWidget(label(tr("Home Folder Access"), TextStyle::Body));
    QLabel* caption = label(tr("Brimvale reads what your user account may read: your home folder and the "
                               "folders you choose. No grant is needed."),
                            TextStyle::Footnote);
    setTextColor(*caption, secondaryTextColor(caption->palette()));
    text->addWidget(caption);
    row->addLayout(text, 1);

    m_accessEnabled = new QWidget;
    auto* enabled = new QHBoxLayout(m_accessEnabled);
    enabled->setContentsMargins(0, 0, 0, 0);
    enabled->setSpacing(4);
    QLabel* enabledText = label(tr("Readable"), TextStyle::Body);
    enabledText->setWordWrap(false);
    // Both states stand on the section's card.
    const QColor card = palette().color(QPalette::Base);
    setTextColor(*enabledText, successTextColor(card));
    enabled->addWidget(new symbolimage::SymbolView(QStringLiteral("checkmark.circle.fill"),
                                                   enabledText->sizeHint().height(), systemGreen()));
    enabled->addWidget(enabledText);
    row->addWidget(m_accessEnabled);

    // No "Enable" button: this system has no settings pane that grants folder access. Unreadable, the
    // home folder is most likely hidden by a sandbox.
    m_accessMissing = label(tr("Not readable"), TextStyle::Body);
    m_accessMissing->setObjectName(QStringLiteral("homeFolderUnreadable"));
    m_accessMissing->setWordWrap(false);
    setTextColor(*m_accessMissing, warningTextColor(card));
    row->addWidget(m_accessMissing);
    section->addRow(row);
}

void SettingsView::buildScanning(QVBoxLayout* form)
{
    auto* section = new FormSection(tr("Scanning"), form);
    auto* row = new QHBoxLayout;
    m_skipHiddenFiles = new QCheckBox(tr("Skip hidden files"));
    m_skipHiddenFiles->setObjectName(QStringLiteral("skipHiddenFiles"));
    connect(m_skipHiddenFiles, &QCheckBox::clicked, this,
            [](bool checked) { preferences::setSkipHiddenFiles(checked); });
    row->addWidget(m_skipHiddenFiles);
    section->addRow(row);
}

void SettingsView::buildDuplicateDetection(QVBoxLayout* form)
{
    auto* section = new FormSection(tr("Duplicate Detection"), form);
    auto* row = new QHBoxLayout;
    QLabel* title = label(tr("Minimum file size"), TextStyle::Body);
    row->addWidget(title, 1);
    m_minimumSize = new QComboBox;
    m_minimumSize->setObjectName(QStringLiteral("minimumDuplicateSize"));
    for (const SizeOption& option : kMinimumSizeOptions)
        m_minimumSize->addItem(tr(option.label), QVariant::fromValue(option.bytes));
    title->setBuddy(m_minimumSize);
    connect(m_minimumSize, &QComboBox::activated, this, [this](int index) {
        preferences::setMinimumDuplicateSize(m_minimumSize->itemData(index).toLongLong());
    });
    row->addWidget(m_minimumSize);
    section->addRow(row);
}

void SettingsView::buildUpdates(QVBoxLayout* form)
{
    auto* section = new FormSection(tr("Updates"), form);
    m_updatesSection = section;

    auto* toggleRow = new QHBoxLayout;
    m_automaticChecks = new QCheckBox(tr("Automatically check for updates"));
    m_automaticChecks->setObjectName(QStringLiteral("automaticallyChecksForUpdates"));
    connect(m_automaticChecks, &QCheckBox::clicked, this, [this](bool checked) {
        if (!m_updateManager)
            return;
        m_updateManager->updaterController().setAutomaticallyChecksForUpdates(checked);
        m_updateManager->setAutomaticallyChecksForUpdates(checked);
    });
    toggleRow->addWidget(m_automaticChecks);
    m_automaticChecksRow = section->addRow(toggleRow);

    auto* checkRow = new QHBoxLayout;
    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    text->addWidget(label(tr("Brimvale updates"), TextStyle::Body, QFont::Medium));
    // This build has no update framework: new versions arrive with the system's packages.
    QLabel* caption = label(tr("Updates come through your system's package manager."), TextStyle::Footnote);
    setTextColor(*caption, secondaryTextColor(caption->palette()));
    text->addWidget(caption);
    checkRow->addLayout(text, 1);
    m_checkNow = new QPushButton(tr("Check Now"));
    m_checkNow->setObjectName(QStringLiteral("checkNow"));
    connect(m_checkNow, &QPushButton::clicked, this, [this] {
        if (m_updateManager && m_updateManager->canCheckForUpdates())
            m_updateManager->updaterController().checkForUpdates();
    });
    checkRow->addWidget(m_checkNow);
    section->addRow(checkRow);
}

void SettingsView::buildGeneral(QVBoxLayout* form)
{
    auto* section = new FormSection(tr("General"), form);

    auto* onboardingRow = new QHBoxLayout;
    m_showOnboardingAgain = new QPushButton(tr("Show Onboarding Again"));
    m_showOnboardingAgain->setObjectName(QStringLiteral("showOnboardingAgain"));
    connect(m_showOnboardingAgain, &QPushButton::clicked, this, &SettingsView::showResetOnboardingAlert);
    onboardingRow->addWidget(m_showOnboardingAgain);
    onboardingRow->addStretch(1);
    section->addRow(onboardingRow);

    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(label(tr("Version"), TextStyle::Body), 1);
    m_version = label(versionText(), TextStyle::Body);
    m_version->setObjectName(QStringLiteral("version"));
    m_version->setWordWrap(false);
    setTextColor(*m_version, secondaryTextColor(m_version->palette()));
    versionRow->addWidget(m_version);
    section->addRow(versionRow);
}

void SettingsView::showResetOnboardingAlert()
{
    if (m_resetAlert)
        return;
    m_resetAlert = new QMessageBox(this);
    m_resetAlert->setAttribute(Qt::WA_DeleteOnClose);
    m_resetAlert->setWindowModality(Qt::WindowModal);
    m_resetAlert->setWindowTitle(tr("Reset Onboarding"));
    m_resetAlert->setText(tr("Reset Onboarding"));
    m_resetAlert->setInformativeText(tr("The onboarding screens will be shown next time you open Brimvale."));
    m_resetAlert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton* reset = m_resetAlert->addButton(tr("Reset"), QMessageBox::AcceptRole);
    m_resetAlert->setDefaultButton(reset);
    fitAlertToTitle(*m_resetAlert);
    connect(reset, &QPushButton::clicked, this, [] { preferences::setHasCompletedOnboarding(false); });
    m_resetAlert->open();
}

QString SettingsView::versionText()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0") : version;
}

void SettingsView::showEvent(QShowEvent* event)
{
    // The preferences are read each time the window comes up, so a value changed elsewhere shows.
    showPreferences();
    QWidget::showEvent(event);
}

void SettingsView::showPermission()
{
    const bool granted = m_permissionManager && m_permissionManager->hasFullDiskAccess();
    m_accessEnabled->setVisible(granted);
    m_accessMissing->setVisible(!granted);
}

void SettingsView::showPreferences()
{
    m_skipHiddenFiles->setChecked(preferences::skipHiddenFiles());
    // A size an earlier version stored (in binary units) is kept and shown as the byte count it is, as one
    // more choice after the others, until the user picks another. A stored size that is no choice at all
    // reads as the default (the scan uses that too); it is shown as such, and nothing is stored until the
    // user picks.
    const qint64 minimum = preferences::minimumDuplicateSize();
    const int options = static_cast<int>(std::size(kMinimumSizeOptions));
    while (m_minimumSize->count() > options)
        m_minimumSize->removeItem(options);
    if (m_minimumSize->findData(QVariant::fromValue(minimum)) < 0)
        m_minimumSize->addItem(tr("%1 bytes").arg(groupedCount(minimum)), QVariant::fromValue(minimum));
    m_minimumSize->setCurrentIndex(m_minimumSize->findData(QVariant::fromValue(minimum)));
}

void SettingsView::showUpdates()
{
    const bool canCheck = m_updateManager && m_updateManager->canCheckForUpdates();
    m_checkNow->setEnabled(canCheck);
    // Where new versions come with the system's packages, the program never checks: no button for it.
    m_checkNow->setVisible(!m_updateManager || !m_updateManager->updatesComeThroughPackageManager());
    // Without an updater that can check, the setting would be stored and do nothing: the caption below says
    // where updates come from instead. Its whole row goes, so the card shows no empty row.
    static_cast<FormSection*>(m_updatesSection)->setRowVisible(m_automaticChecksRow, canCheck);
    m_automaticChecks->setChecked(m_updateManager && m_updateManager->automaticallyChecksForUpdates());
}

} // namespace brimvale
