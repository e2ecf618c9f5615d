#include "archive/ui/ArchiveVerificationView.h"

#include "archive/ui/ArchiveVerificationViewModel.h"
#include "widgets/ChooserFolder.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>
#include <memory>

namespace brimvale {

namespace {

QLabel* plainLabel(const QString& text, TextStyle style, const QFont& base)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(textStyleFont(style, base));
    return label;
}

const QString chooserPurpose = QStringLiteral("verifyArchive");

std::optional<std::filesystem::path> chooseWithDialog(QWidget* parent)
{
    const std::unique_ptr<QFileDialog> dialog(ArchiveVerificationView::makeManifestChooser(parent));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    const QString file = dialog->selectedFiles().constFirst();
    const QString purpose = chooserPurpose;
    // The dialog only speaks text; encodeName gives back the bytes of the name it showed.
    std::filesystem::path chosen(QFile::encodeName(file).toStdString());
    chooserfolder::remember(purpose, chosen.parent_path());
    return chosen;
}

// The failure lines, each also its own tooltip: a line too long for the row is wrapped, and one that still
// cannot show whole (a single very long name) can be read in full there, or copied.
class FailureLinesModel : public QStringListModel
{
public:
    using QStringListModel::QStringListModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::ToolTipRole)
            return plainToolTip(QStringListModel::data(index, Qt::DisplayRole).toString());
        return QStringListModel::data(index, role);
    }
};

} // namespace

QFileDialog* ArchiveVerificationView::makeManifestChooser(QWidget* parent)
{
    // A free-standing dialog, not a sheet, with a title short enough for its title bar. Qt's dialog has no
    // message area: the first filter names the file to choose, and shows only manifests (the plain name
    // and its numbered variants); the second lets any JSON file be chosen. It opens where the last
    // manifest was chosen (else the home folder), never the working folder.
    auto* dialog = new QFileDialog(parent, QObject::tr("Choose Archive Manifest"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters({QObject::tr("Archive manifests (Brimvale-Archive-Manifest*.json)"),
                            QObject::tr("JSON files (*.json)")});
    chooserfolder::open(*dialog, chooserPurpose);
    return dialog;
}

ArchiveVerificationView::ArchiveVerificationView(ArchiveVerificationViewModel* model, QWidget* parent)
    : QWidget(parent), m_model(model), m_chooser(chooseWithDialog)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(18);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    layout->addWidget(plainLabel(tr("Verify an archive"), TextStyle::LargeTitle, font()));
    layout->addWidget(plainLabel(
        tr("Choose a Brimvale archive manifest to check every recorded file before restoring the project."),
        TextStyle::Body, font()));
    auto* note = plainLabel(tr("Verification compares files with the selected local manifest. Excluded "
                               "dependencies are not part of the archive; restore to a new folder and "
                               "reinstall dependencies before use."),
                            TextStyle::Callout, font());
    setTextColor(*note, secondaryTextColor(palette()));
    layout->addWidget(note);

    auto* row = new QHBoxLayout;
    m_chooseButton = new QPushButton(tr("Choose archive manifest…"));
    connect(m_chooseButton, &QPushButton::clicked, this, &ArchiveVerificationView::chooseManifest);
    row->addWidget(m_chooseButton);
    m_spinner = new QProgressBar;
    m_spinner->setRange(0, 0); // indeterminate
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(72, 12);
    row->addWidget(m_spinner);
    m_progressLabel = new QLabel;
    m_progressLabel->setTextFormat(Qt::PlainText);
    row->addWidget(m_progressLabel);
    m_cancelButton = new QPushButton(tr("Cancel"));
    connect(m_cancelButton, &QPushButton::clicked, m_model,
            &ArchiveVerificationViewModel::cancelVerification);
    row->addWidget(m_cancelButton);
    row->addStretch(1);
    layout->addLayout(row);

    m_errorLabel = plainLabel(QString(), TextStyle::Body, font());
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTextColor(*m_errorLabel, warningTextColor(palette().color(QPalette::Window)));
    layout->addWidget(m_errorLabel);

    m_reportBox = new QWidget;
    auto* reportLayout = new QVBoxLayout(m_reportBox);
    reportLayout->setContentsMargins(0, 0, 0, 0);
    reportLayout->setSpacing(18);
    auto* summaryRow = new QHBoxLayout;
    summaryRow->setSpacing(6);
    const int symbolSize = QFontMetrics(textStyleFont(TextStyle::Headline, font())).height();
    m_summarySymbol =
        new symbolimage::SymbolView(QStringLiteral("checkmark.shield"), symbolSize, systemGreen());
    summaryRow->addWidget(m_summarySymbol);
    m_summaryLabel = plainLabel(QString(), TextStyle::Headline, font());
    m_summaryLabel->setWordWrap(false);
    summaryRow->addWidget(m_summaryLabel);
    summaryRow->addStretch(1);
    reportLayout->addLayout(summaryRow);
    m_excludedLabel = plainLabel(QString(), TextStyle::Callout, font());
    reportLayout->addWidget(m_excludedLabel);
    m_failureModel = new FailureLinesModel(this);
    m_failureList = new QListView;
    m_failureList->setModel(m_failureModel);
    m_failureList->setFont(textStyleFont(TextStyle::Caption, font()));
    m_failureList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_failureList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Whole lines: wrapped to the list's width (rows as tall as their text), laid out again on a resize,
    // never cut; rows are laid out in batches so a long report stays responsive.
    m_failureList->setWordWrap(true);
    m_failureList->setTextElideMode(Qt::ElideNone);
    m_failureList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_failureList->setResizeMode(QListView::Adjust);
    m_failureList->setLayoutMode(QListView::Batched);
    m_failureList->setSpacing(2); // so that a wrapped line does not read as two
    // The lines can be copied: select them and use the Copy shortcut or the context menu.
    auto* copy = new QAction(tr("Copy"), m_failureList);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] {
        QStringList lines;
        for (const auto& index : m_failureList->selectionModel()->selectedRows())
            lines << index.data().toString();
        if (!lines.isEmpty())
            QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    });
    m_failureList->addAction(copy);
    m_failureList->setContextMenuPolicy(Qt::ActionsContextMenu);
    reportLayout->addWidget(m_failureList, 1);
    layout->addWidget(m_reportBox, 1);
    layout->addStretch(0);

    connect(m_model, &ArchiveVerificationViewModel::changed, this, &ArchiveVerificationView::updateState);
    updateState();
}

void ArchiveVerificationView::chooseManifest()
{
    if (m_model->isRunning() || !m_chooser)
        return;
    if (const auto manifest = m_chooser(this))
        m_model->startVerification(*manifest);
}

void ArchiveVerificationView::updateState()
{
    const bool running = m_model->isRunning();
    m_chooseButton->setEnabled(!running);
    m_spinner->setVisible(running);
    m_progressLabel->setVisible(running);
    m_progressLabel->setText(m_model->progressText());
    m_cancelButton->setVisible(running);

    const auto& error = m_model->error();
    m_errorLabel->setVisible(error.has_value());
    m_errorLabel->setText(error.value_or(QString()));

    const auto& report = m_model->report();
    m_reportBox->setVisible(report.has_value());
    if (!report) {
        m_failureModel->setStringList({});
        return;
    }
    const bool passed = report->failures.empty();
    m_summaryLabel->setText(ArchiveVerificationViewModel::summaryText(*report));
    const QColor background = palette().color(QPalette::Window);
    const QColor colour = passed ? successTextColor(background) : warningTextColor(background);
    setTextColor(*m_summaryLabel, colour);
    const QString symbol =
        passed ? QStringLiteral("checkmark.shield") : QStringLiteral("exclamationmark.triangle");
    m_summarySymbol->setSymbol(symbol);
    // The symbol is as wide as it is drawn; its thin strokes show lighter than their colour.
    m_summarySymbol->setColour(symbolimage::readableSymbolColor(symbol, m_summarySymbol->width(), colour,
                                                                background, devicePixelRatioF()));
    QStringList excluded;
    for (const auto& name : report->excludedFolders)
        excluded << name;
    m_excludedLabel->setText(tr("Excluded folders: ") +
                             (excluded.isEmpty() ? tr("None") : excluded.join(QStringLiteral(", "))));
    const QStringList lines(report->failures.begin(), report->failures.end());
    if (m_failureModel->stringList() != lines)
        m_failureModel->setStringList(lines);
}

} // namespace brimvale
