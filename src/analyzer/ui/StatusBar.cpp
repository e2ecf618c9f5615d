#include "analyzer/ui/StatusBar.h"

#include "analyzer/ui/DiskScannerViewModel.h"
#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "widgets/ElidedLabel.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <QToolButton>
#include <QToolTip>

namespace brimvale {

namespace {

QFrame* verticalDivider(QWidget* parent)
{
    auto* divider = new QFrame(parent);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(12);
    return divider;
}

QString count(qint64 value)
{
    return QLocale().toString(static_cast<qlonglong>(value));
}

/// The widest line of the unreadable-entries menu: the menu is as wide as its widest line, and a deep path
/// would otherwise take the whole screen and run off it.
int widestErrorLine(const QWidget& widget)
{
    const QScreen* screen = widget.screen();
    const int available = screen ? screen->availableGeometry().width() : 1024;
    return std::min(widget.fontMetrics().averageCharWidth() * 90, available * 3 / 5);
}

/// "path: reason" in `width` pixels: the path shortened in its middle, where a deep path repeats itself,
/// so that its start and the name at its end stay; the reason whole unless it alone is too wide.
QString fittedErrorLine(const QFontMetrics& metrics, const QString& path, const QString& reason, int width)
{
    const QString tail = QStringLiteral(": ") + reason;
    const int pathWidth = std::max(width - metrics.horizontalAdvance(tail), width / 3);
    return metrics.elidedText(metrics.elidedText(path, Qt::ElideMiddle, pathWidth) + tail, Qt::ElideRight,
                              width);
}

} // namespace

StatusBar::StatusBar(DiskScannerViewModel* viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFont(textStyleFont(TextStyle::Caption, font()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);

    m_startupDisk = new QWidget(this);
    auto* startupRow = new QHBoxLayout(m_startupDisk);
    startupRow->setContentsMargins(0, 0, 0, 0);
    startupRow->setSpacing(4);
    startupRow->addWidget(new symbolimage::SymbolView(QStringLiteral("internaldrive.fill"), 12,
                                                      palette().color(QPalette::WindowText)));
    startupRow->addWidget(new QLabel(QStringLiteral("Computer"), m_startupDisk));
    m_startupDivider = verticalDivider(this);

    auto plainLabel = [this] {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    m_count = plainLabel();
    m_hiddenItemsDivider = verticalDivider(this);
    m_hiddenItems = plainLabel();
    m_hiddenItems->setObjectName(QStringLiteral("hiddenItems"));
    m_hiddenItems->setText(QStringLiteral("Hidden items not included"));
    m_hiddenItems->setToolTip(hiddenItemsExplanation());
    m_hiddenItems->setAccessibleDescription(hiddenItemsExplanation());
    m_savedIndexNoticeDivider = verticalDivider(this);
    m_savedIndexNotice = new ElidedLabel(QString(), this);
    m_savedIndexNotice->setObjectName(QStringLiteral("savedIndexNotice"));
    m_savedIndexNotice->setColor(secondaryTextColor(palette()));
    m_savedIndexNotice->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_size = plainLabel();
    m_diskUsedSpace = new QWidget(this);
    m_diskUsedSpace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_diskUsed = plainLabel();
    m_duration = plainLabel();
    m_errorsDivider = verticalDivider(this);
    m_errors = new QToolButton(this);
    m_errors->setPopupMode(QToolButton::InstantPopup);
    m_errors->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_errors->setIcon(symbolimage::icon(QStringLiteral("exclamationmark.triangle"), 12, systemOrange()));
    QPalette tinted = m_errors->palette();
    tinted.setColor(QPalette::ButtonText,
                    warningTextColor(palette().color(QPalette::Window), m_errors->font()));
    m_errors->setPalette(tinted);
    m_errors->setMenu(new QMenu(m_errors));
    // A shortened line shows whole in its tooltip.
    m_errors->menu()->setToolTipsVisible(true);

    m_liveCoverageDivider = verticalDivider(this);
    m_liveCoverage = new QToolButton(this);
    m_liveCoverage->setObjectName(QStringLiteral("liveCoverage"));
    m_liveCoverage->setAutoRaise(true);
    m_liveCoverage->setFocusPolicy(Qt::StrongFocus);
    m_liveCoverage->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_liveCoverage->setIcon(
        symbolimage::icon(QStringLiteral("info.circle"), 12, palette().color(QPalette::WindowText)));

    // A tooltip alone cannot be reached from the keyboard: the button shows the same text when pressed.
    connect(m_liveCoverage, &QToolButton::clicked, this, [this] {
        QToolTip::showText(m_liveCoverage->mapToGlobal(QPoint(0, m_liveCoverage->height())),
                           m_liveCoverage->toolTip(), m_liveCoverage);
    });
    m_liveCoverageDivider->hide();
    m_liveCoverage->hide();

    row->addWidget(m_startupDisk);
    row->addWidget(m_startupDivider);
    row->addWidget(m_count);
    row->addWidget(m_hiddenItemsDivider);
    row->addWidget(m_hiddenItems);
    row->addWidget(m_savedIndexNoticeDivider);
    row->addWidget(m_savedIndexNotice, 2);
    row->addStretch(1);
    row->addWidget(m_size);
    row->addWidget(m_diskUsedSpace, 1);
    row->addWidget(m_diskUsed);
    row->addStretch(1);
    row->addWidget(m_duration);
    row->addWidget(m_liveCoverageDivider);
    row->addWidget(m_liveCoverage);
    row->addWidget(m_errorsDivider);
    row->addWidget(m_errors);

    connect(viewModel, &DiskScannerViewModel::scanScopeChanged, this, &StatusBar::update);
    connect(viewModel, &DiskScannerViewModel::savedScanNoticeChanged, this, &StatusBar::update);
    connect(viewModel, &DiskScannerViewModel::hasSavedIndexChanged, this, &StatusBar::update);
    connect(viewModel, &DiskScannerViewModel::watchCoverageChanged, this, &StatusBar::update);
    // A refresh keeps the tree on screen: its progress shows here.
    connect(viewModel, &DiskScannerViewModel::isRefreshingIndexChanged, this, &StatusBar::update);
    connect(viewModel, &DiskScannerViewModel::progressChanged, this, [this] {
        if (m_viewModel->isRefreshingIndex())
            update();
    });
}

void StatusBar::setResult(const ScanResult& result)
{
    m_result = result;
    // The bar reads the figures only; holding the tree would keep a released one (a whole disk's worth)
    // alive through the next scan.
    m_result->rootNode.reset();
    update();
}

QString StatusBar::durationText(double seconds)
{
    // QString::asprintf formats like C in the "C" locale: always a full stop.
    return QString::asprintf("Scanned in %.1fs", seconds);
}

QString StatusBar::savedScanText(const QDateTime& scanDate)
{
    // An index without a readable date reads back as the start of 1970: no date is better than that one.
    if (!scanDate.isValid() || scanDate.toMSecsSinceEpoch() <= 0)
        return QStringLiteral("Saved scan");
    return QStringLiteral("Saved scan of ") + QLocale().toString(scanDate.toLocalTime(), QLocale::ShortFormat);
}

std::optional<std::int64_t> StatusBar::usedSpace(const ScanResult& result)
{
    if (!result.volumeCapacity || !result.volumeAvailable)
        return std::nullopt;
    // The file system's own used figure when it gave one: capacity minus available would count the blocks
    // reserved for root as used.
    if (result.volumeUsed)
        return std::max<std::int64_t>(*result.volumeUsed, 0);
    return std::max<std::int64_t>(*result.volumeCapacity - *result.volumeAvailable, 0);
}

QStringList StatusBar::errorMenuLines(const ScanResult& result)
{
    QStringList lines;
    const auto total = static_cast<qsizetype>(result.errors.size());
    for (qsizetype i = 0; i < std::min<qsizetype>(total, maximumListedErrors); ++i) {
        const auto& error = result.errors[static_cast<std::size_t>(i)];
        lines << QFile::decodeName(error.path.c_str()) + QStringLiteral(": ") + error.message();
    }
    if (total > maximumListedErrors)
        lines << QStringLiteral("Additional errors: ") + count(total - maximumListedErrors);
    return lines;
}

QString StatusBar::liveCoverageText(std::size_t watched, std::size_t total)
{
    return QStringLiteral("Live updates cover ") + count(static_cast<qint64>(watched)) +
           QStringLiteral(" of ") + count(static_cast<qint64>(total)) + QStringLiteral(" folders");
}

QString StatusBar::liveCoverageExplanation(std::optional<InotifyWatchBudget::LimitSource> limit)
{
    // Inside a user namespace (a container, a sandbox) the namespace's own limit may be the lower one: then
    // raising the host's would change nothing, and the text names the one that binds.
    const QString raise =
        limit == InotifyWatchBudget::LimitSource::userNamespace
            ? QStringLiteral(
                  "Here the limit is this user namespace's own (/proc/sys/user/max_inotify_watches), "
                  "lower than the system's fs.inotify.max_user_watches. An administrator can raise it "
                  "with: sysctl user.max_inotify_watches=524288\n")
            : QStringLiteral("An administrator can raise the limit with: sysctl "
                             "fs.inotify.max_user_watches=524288\n");
    return QStringLiteral(
               "The system limits how many folders one user's programs may watch for changes, and Brimvale "
               "keeps to a share of that limit so that your editors and other programs can still watch "
               "theirs. "
               "Changes in the other folders show up only when they are rescanned.\n") +
           raise + QStringLiteral("Refresh \u2192 Entire scan brings the rest up to date.");
}

QString StatusBar::hiddenItemsExplanation()
{
    return QStringLiteral(
        "Files and folders whose names begin with a dot (such as .cache and .local) were left out of this "
        "scan, so the sizes shown do not include them. Turn off “Skip hidden files” in Settings and "
        "scan again to include them.");
}

void StatusBar::update()
{
    if (!m_result)
        return;
    const ScanResult& result = *m_result;
    const bool startupDisk = m_viewModel->scanScope() == DiskScannerViewModel::ScanScope::startupDisk;
    m_startupDisk->setVisible(startupDisk);
    m_startupDivider->setVisible(startupDisk);

    m_count->setText(countText(result.totalFiles, QStringLiteral("file"), QStringLiteral("files")) +
                     QStringLiteral(", ") +
                     countText(result.totalDirectories, QStringLiteral("folder"), QStringLiteral("folders")));
    m_count->setToolTip(
        plainToolTip(m_viewModel->savedScanNotice().value_or(QStringLiteral("Current scan"))));
    const bool hidden = m_viewModel->hiddenItemsSkipped();
    m_hiddenItemsDivider->setVisible(hidden);
    m_hiddenItems->setVisible(hidden);
    // Once the saved index is forgotten, its notice says so where it is seen, not only on hover: nothing
    // else on screen tells that this tree will not come back at the next start.
    const auto& notice = m_viewModel->savedScanNotice();
    const bool showNotice = notice && !m_viewModel->hasSavedIndex();
    m_savedIndexNoticeDivider->setVisible(showNotice);
    m_savedIndexNotice->setVisible(showNotice);
    m_savedIndexNotice->setText(showNotice ? *notice : QString());
    m_savedIndexNotice->setToolTip(showNotice ? plainToolTip(*notice) : QString());
    m_savedIndexNotice->setAccessibleName(showNotice ? *notice : QString());
    m_size->setText((startupDisk ? QStringLiteral("Logical map") : QStringLiteral("Total")) +
                    QStringLiteral(": ") + formatByteCount(result.totalSize));

    const auto used = startupDisk ? usedSpace(result) : std::nullopt;
    m_diskUsedSpace->setVisible(used.has_value());
    m_diskUsed->setVisible(used.has_value());
    if (used)
        m_diskUsed->setText(QStringLiteral("Disk used: ") + formatByteCount(*used));

    if (m_viewModel->isRefreshingIndex()) {
        const auto& progress = m_viewModel->progress();
        m_duration->setText(
            QStringLiteral("Refreshing\u2026 ") +
            countText(progress.filesScanned, QStringLiteral("file"), QStringLiteral("files")) +
            QStringLiteral(", ") +
            countText(progress.directoriesScanned, QStringLiteral("folder"), QStringLiteral("folders")));
    } else if (result.scanDuration <= 0) {
        // Read back from the saved index: it took no time here, and what matters is how old it is.
        m_duration->setText(savedScanText(result.scanDate));
    } else {
        m_duration->setText(durationText(result.scanDuration));
    }

    // The coverage belongs to the tracker of the scanned root; it is empty until the watches are placed.
    const auto& coverage = m_viewModel->watchCoverage();
    m_liveCoverageDivider->setVisible(coverage.isPartial());
    m_liveCoverage->setVisible(coverage.isPartial());
    if (coverage.isPartial()) {
        m_liveCoverage->setText(liveCoverageText(coverage.watchedFolders, coverage.totalFolders));
        const QString explanation = liveCoverageExplanation(m_viewModel->watchLimitSource());
        m_liveCoverage->setToolTip(explanation);
        m_liveCoverage->setAccessibleDescription(explanation);
    }

    const bool hasErrors = !result.errors.empty();
    m_errorsDivider->setVisible(hasErrors);
    m_errors->setVisible(hasErrors);
    if (hasErrors) {
        m_errors->setText(QStringLiteral("Partial scan: ") +
                          countText(static_cast<qint64>(result.errors.size()), QStringLiteral("error"),
                                    QStringLiteral("errors")));
        QMenu* menu = m_errors->menu();
        menu->clear();
        const QFontMetrics metrics(menu->font());
        const int width = widestErrorLine(*this);
        const QStringList lines = errorMenuLines(result);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // A line of an error is fitted from its parts; the last line may be the count of the rest.
            const auto index = static_cast<std::size_t>(i);
            const QString shown =
                index < result.errors.size()
                    ? fittedErrorLine(metrics, QFile::decodeName(result.errors[index].path.c_str()),
                                      result.errors[index].message(), width)
                    : lines[i];
            // Informational lines: no action is connected. "&" would otherwise mark a shortcut letter.
            QAction* action = menu->addAction(QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&")));
            action->setToolTip(plainToolTip(lines[i]));
        }
    }
}

} // namespace brimvale
