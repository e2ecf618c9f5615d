/*
 * The Live Disk Watch screen: one scrolling column (header, storage notice, four summary cards,
 * privacy notice, an empty-state card and the folder and history sections), with a refresh overlay
 * floating over the scroll area. The constructor builds every widget, wires the model's signals to
 * six refresh slots and then calls each slot once, so the screen starts out matching the model.
 * foldersChanged, eventsChanged and the status slots only read the model and adjust widgets; all
 * user actions (refresh, watch, remove, clear history, dismissing an error) go back to the model.
 * The model's later signals drive every change after that.
 */
#include "livewatch/ui/LiveDiskWatchView.h"

#include "base/ByteCountFormatter.h"
#include "base/HomeDirectory.h"
#include "livewatch/ui/LiveDiskWatchViewModel.h"
#include "livewatch/ui/LiveWatchFolderCard.h"
#include "livewatch/ui/LiveWatchFormat.h"
#include "livewatch/ui/LiveWatchHistoryList.h"
#include "widgets/AdaptiveGridLayout.h"
#include "widgets/FolderChooserDialog.h"
#include "widgets/MetricCard.h"
#include "widgets/PrivacyNotice.h"
#include "widgets/ProminentButton.h"
#include "widgets/RevealInFileManager.h"
#include "widgets/ScrollingPage.h"
#include "widgets/SymbolImage.h"
#include "widgets/SystemImageLabel.h"
#include "widgets/TextStyle.h"

#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace brimvale {
namespace {

// Threshold for tinting the Growth card orange, compared with >= in updateSummaries: exactly 5 ×
// 1024³ bytes of growth turns it orange, one byte less leaves it blue.
constexpr std::int64_t orangeGrowthBytes = 5'368'709'120; // 5 GiB in a day

/// A rounded rectangle in the control background (or `color`) behind its children, with a hairline edge
/// when `edged`.
class RoundedPanel final : public QWidget
{
public:
    // The default QColor is invalid, which makes paintEvent fall back to the palette's Base
    // colour, so the panel follows palette changes; an explicit colour is fixed at construction.
    RoundedPanel(qreal radius, QWidget* parent, QColor color = {}, bool edged = false)
        : QWidget(parent), m_radius(radius), m_color(std::move(color)), m_edged(edged)
    {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The edge is WindowText at 12% opacity, 1 px wide; without `edged` no outline is drawn at
        // all.
        painter.setPen(m_edged ? QPen(withOpacity(palette().color(QPalette::WindowText), 0.12), 1)
                               : Qt::NoPen);
        painter.setBrush(m_color.isValid() ? m_color : palette().color(QPalette::Base));
        // Inset by half a pixel so a 1 px pen falls on pixel centres and stays wholly inside the
        // widget instead of being clipped at its border.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    qreal m_radius;
    QColor m_color;
    bool m_edged;
};

/// The large indeterminate progress indicator: twelve spokes, the leading one darkest, turning while shown.
class Spinner final : public QWidget
{
public:
    // The timer advances the darkest spoke every 80 ms, so with twelve spokes it goes once around
    // in 960 ms.
    explicit Spinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(32, 32);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % spokes;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is shown, so a hidden overlay costs no repaints.
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const QColor colour = palette().color(QPalette::WindowText);
        for (int spoke = 0; spoke < spokes; ++spoke) {
            // The spoke at index m_step has age 0 and is drawn darkest; older spokes fade by 7%
            // each. With m_step 3, spoke 2 has age 1 (93% opacity) and spoke 4 has age 11 (23%).
            const int age = (m_step - spoke + spokes) % spokes;
            painter.setPen(QPen(withOpacity(colour, 1.0 - age * 0.07), 3, Qt::SolidLine, Qt::RoundCap));
            // Each spoke runs from 25% to 45% of the width out from the centre: 8 to 14.4 px on
            // the 32 px widget.
            painter.drawLine(QPointF(0, -width() * 0.25), QPointF(0, -width() * 0.45));
            // Rotating 30° after each spoke turns the painter once around over the twelve spokes.
            painter.rotate(360.0 / spokes);
        }
    }

private:
    static constexpr int spokes = 12;
    QTimer m_timer;
    int m_step = 0;
};

/// A wrapping label no wider than its maximum width, measured at that width even in a wider cell.
class BoundedWrapLabel final : public QLabel
{
public:
    using QLabel::QLabel;
    // Clamps the width before measuring, so in an 800 px cell a label limited to 520 px reports
    // the height its text wraps to at 520 px.
    int heightForWidth(int width) const override
    {
        return QLabel::heightForWidth(std::min(width, maximumWidth()));
    }
};

// Plain text format, so model-supplied text such as folder names is never read as rich text; an
// invalid `color` keeps the palette's text colour.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent, const QColor& color = {})
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (color.isValid())
        setTextColor(*label, color);
    return label;
}

/// A section's title (headline) over its subtitle (caption, secondary); the subtitle is returned in
/// `subtitleLabel`.
QWidget* sectionHeader(const QString& title, const QString& subtitle, QWidget* parent, QLabel** subtitleLabel)
{
    auto* header = new QWidget(parent);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(plainLabel(title, textStyleFont(TextStyle::Headline, header->font()), header));
    auto* sub = plainLabel(subtitle, textStyleFont(TextStyle::Caption, header->font()), header,
                           secondaryTextColor(header->palette()));
    column->addWidget(sub);
    // `subtitleLabel` may be null when the caller never updates the subtitle, as the history
    // header does.
    if (subtitleLabel)
        *subtitleLabel = sub;
    return header;
}

// The icon is tinted with the parent's ButtonText colour at 16 px; auto-default is off so the
// button never becomes a dialog's default button.
QPushButton* symbolButton(const QString& title, const QString& symbol, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setIcon(symbolimage::icon(symbol, 16, parent->palette().color(QPalette::ButtonText)));
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The home directory and the reveal function are kept as members and handed to every folder card
// and the history list.
LiveDiskWatchView::LiveDiskWatchView(LiveDiskWatchViewModel* viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_home(realHomeDirectory()),
      m_reveal(&RevealInFileManager::reveal)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("liveWatchScroll"));
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(m_scrollArea);

    // The content widget has no parent until setWidget below hands it to the scroll area, which
    // then owns it.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("liveWatchContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);
    reserveScrollBarRoom(*m_scrollArea, *column, 20);
    column->addWidget(buildHeader());
    column->addWidget(buildStorageNotice());

    auto* summaryGrid = new QWidget(content);
    summaryGrid->setObjectName(QStringLiteral("summaryGrid"));
    auto* summaryLayout = new AdaptiveGridLayout(150, 230, 12, summaryGrid);
    // Exactly four cards: updateSummaries addresses them by index 0 to 3, so this count and that
    // method must change together.
    for (int i = 0; i < 4; ++i) {
        // The title is tinted like the symbol; the screen's own drawings stand in for missing symbols.
        auto* card = new MetricCard({100, 8, 0.75, true}, {}, summaryGrid);
        summaryLayout->addWidget(card);
        m_summaryCards.append(card);
    }
    column->addWidget(summaryGrid);
    // The platform's own change notifications are named; the rest of the sentence is the same everywhere.
    column->addWidget(new PrivacyNotice(
        QStringLiteral("hand.raised.fill"), tr("Local metadata monitoring"),
        tr("Brimvale receives Linux file-system change notifications, then measures the selected folder's "
           "allocated size. It does not open file contents, run at login, or monitor folders you did not "
           "choose."),
        content));
    // The empty card and the sections are siblings in the column; foldersChanged shows exactly one
    // of them.
    column->addWidget(buildEmptyCard());
    column->addWidget(buildSections());
    column->addStretch(1);
    m_scrollArea->setWidget(content);

    // The overlay is a child of the view, not of the scrolled content, so it stays centred over
    // the scroll area however far the content is scrolled.
    buildOverlay();

    connect(m_viewModel, &LiveDiskWatchViewModel::foldersChanged, this, &LiveDiskWatchView::foldersChanged);
    // Problems and watch coverage are drawn on the folder cards, so both signals go through
    // foldersChanged, which updates the cards in place when the folder list itself is unchanged.
    connect(m_viewModel, &LiveDiskWatchViewModel::folderProblemsChanged, this,
            &LiveDiskWatchView::foldersChanged);
    connect(m_viewModel, &LiveDiskWatchViewModel::eventsChanged, this, &LiveDiskWatchView::eventsChanged);
    connect(m_viewModel, &LiveDiskWatchViewModel::watchCoverageChanged, this,
            &LiveDiskWatchView::foldersChanged);
    connect(m_viewModel, &LiveDiskWatchViewModel::monitoringActiveChanged, this,
            &LiveDiskWatchView::updateSummaries);
    connect(m_viewModel, &LiveDiskWatchViewModel::eventStreamActiveChanged, this,
            &LiveDiskWatchView::updateSummaries);
    connect(m_viewModel, &LiveDiskWatchViewModel::isRefreshingChanged, this,
            &LiveDiskWatchView::updateRefreshState);
    connect(m_viewModel, &LiveDiskWatchViewModel::currentStatusChanged, this,
            &LiveDiskWatchView::updateStatus);
    connect(m_viewModel, &LiveDiskWatchViewModel::errorChanged, this, &LiveDiskWatchView::errorChanged);
    // Every widget these slots touch exists by now. foldersChanged also runs updateSummaries and
    // updateRefreshState, and errorChanged comes last because it may open an alert.
    foldersChanged();
    eventsChanged();
    updateRefreshState();
    updateStatus();
    errorChanged();
}

LiveDiskWatchView::~LiveDiskWatchView()
{
    // The model outlives the view: its signals must not reach the half-destroyed widgets, nor the alert's
    // closing clear an error the view no longer shows.
    disconnect(m_viewModel, nullptr, this, nullptr);
    if (m_errorAlert) {
        m_errorAlert->disconnect(this);
        delete m_errorAlert;
    }
}

// The titles take the row's stretch (factor 1), which keeps the Refresh and Watch Folder buttons
// at the right edge.
QWidget* LiveDiskWatchView::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    QFont titleFont = textStyleFont(TextStyle::Title2, header->font());
    titleFont.setBold(true);
    titles->addWidget(plainLabel(tr("Live Disk Watch"), titleFont, header));
    auto* subtitle = plainLabel(
        tr("See where storage grows while you work \u2014 without reading file contents."),
        textStyleFont(TextStyle::Callout, header->font()), header, secondaryTextColor(header->palette()));
    // Wraps rather than keeping a narrow window from narrowing the screen.
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);

    m_refreshButton = symbolButton(tr("Refresh"), QStringLiteral("arrow.clockwise"), header);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { m_viewModel->refreshAll(true); });
    row->addWidget(m_refreshButton);

    // The button only mirrors the action's text and triggers the action; the action's triggered
    // signal is what opens the chooser, so anything else that triggers the action takes the same
    // path.
    QAction* watchFolder = folderBadgePlusLabel(tr("Watch Folder"), header);
    m_watchFolderButton = new QPushButton(watchFolder->text(), header);
    m_watchFolderButton->setObjectName(QStringLiteral("watchFolderButton"));
    m_watchFolderButton->setAutoDefault(false);
    makeProminent(*m_watchFolderButton);
    // The label's symbol, light on the filled button like its text.
    m_watchFolderButton->setIcon(symbolimage::icon(
        QStringLiteral("folder.badge.plus"), 16, m_watchFolderButton->palette().color(QPalette::ButtonText)));
    connect(m_watchFolderButton, &QPushButton::clicked, watchFolder, &QAction::trigger);
    connect(watchFolder, &QAction::triggered, this, [this] { openFolderChooser(); });
    row->addWidget(m_watchFolderButton);
    return header;
}

// The notice's text and visibility are set only here, once, from the model's storageNotice;
// nothing on this screen updates them afterwards.
QWidget* LiveDiskWatchView::buildStorageNotice()
{
    // What could not be read is said where the user looks for the lost folders, for as long as the model
    // lives; the text comes from the model.
    m_storageNoticeRow = new QWidget;
    m_storageNoticeRow->setObjectName(QStringLiteral("storageNoticeRow"));
    auto* row = new QHBoxLayout(m_storageNoticeRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QFont captionFont = textStyleFont(TextStyle::Caption, font());
    // The warning symbol is one caption line high and aligned to the top, so it stays beside the
    // first line when the text wraps.
    row->addWidget(new symbolimage::SymbolView(QStringLiteral("exclamationmark.triangle.fill"),
                                               QFontMetrics(captionFont).height(), systemOrange(),
                                               m_storageNoticeRow),
                   0, Qt::AlignTop);
    m_storageNotice = plainLabel(m_viewModel->storageNotice(), captionFont, m_storageNoticeRow);
    m_storageNotice->setObjectName(QStringLiteral("storageNotice"));
    m_storageNotice->setWordWrap(true);
    // Selectable so the user can copy the text, for instance the preference keys it names.
    m_storageNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_storageNotice, 1);
    m_storageNoticeRow->setVisible(!m_viewModel->storageNotice().isEmpty());
    return m_storageNoticeRow;
}

// The panel is created without a parent; the constructor's column adopts it when the returned
// widget is added.
QWidget* LiveDiskWatchView::buildEmptyCard()
{
    m_emptyCard = new RoundedPanel(14, nullptr);
    m_emptyCard->setObjectName(QStringLiteral("emptyStateCard"));
    auto* column = new QVBoxLayout(m_emptyCard);
    column->setContentsMargins(42, 42, 42, 42);
    column->setSpacing(16);
    const QString waveform = QStringLiteral("waveform.path");
    column->addWidget(new symbolimage::SymbolView(waveform, 42,
                                                  symbolimage::readableSymbolColor(
                                                      waveform, 42, systemBlue(),
                                                      palette().color(QPalette::Base), devicePixelRatioF()),
                                                  m_emptyCard),
                      0, Qt::AlignHCenter);
    column->addWidget(plainLabel(tr("Watch storage as it changes"),
                                 textStyleFont(TextStyle::Headline, font()), m_emptyCard),
                      0, Qt::AlignHCenter);
    auto* message =
        new BoundedWrapLabel(tr("Choose project, workspace, Downloads, or application-data folders. "
                                "Brimvale records folder-level size changes only while the app is open."),
                             m_emptyCard);
    message->setTextFormat(Qt::PlainText);
    message->setFont(textStyleFont(TextStyle::Callout, font()));
    setTextColor(*message, secondaryTextColor(palette()));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter);
    message->setMaximumWidth(520);
    // As wide as it may be, centred between two stretches, so it is measured at the width it gets.
    message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(message, 1000); // up to its maximum width before the stretches get any
    centred->addStretch(1);
    column->addLayout(centred);

    m_chooseFoldersButton = new QPushButton(tr("Choose Folders"), m_emptyCard);
    m_chooseFoldersButton->setObjectName(QStringLiteral("chooseFoldersButton"));
    m_chooseFoldersButton->setAutoDefault(false);
    makeProminent(*m_chooseFoldersButton);
    m_chooseFoldersButton->setIcon(
        symbolimage::icon(QStringLiteral("folder.badge.plus"), 16,
                          m_chooseFoldersButton->palette().color(QPalette::ButtonText)));
    // A fixed minimum height of 32 px for the empty card's button.
    m_chooseFoldersButton->setMinimumHeight(32);
    connect(m_chooseFoldersButton, &QPushButton::clicked, this, [this] { openFolderChooser(); });
    column->addWidget(m_chooseFoldersButton, 0, Qt::AlignHCenter);
    return m_emptyCard;
}

QWidget* LiveDiskWatchView::buildSections()
{
    m_sections = new QWidget;
    m_sections->setObjectName(QStringLiteral("sections"));
    auto* column = new QVBoxLayout(m_sections);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    // The Watched Locations subtitle starts empty; updateStatus fills it with the model's status
    // or a default sentence.
    column->addWidget(sectionHeader(tr("Watched Locations"), QString(), m_sections, &m_locationsSubtitle));
    m_folderGrid = new QWidget(m_sections);
    m_folderGrid->setObjectName(QStringLiteral("folderGrid"));
    // Constructed with the grid widget as parent, the layout becomes m_folderGrid's layout, which
    // folderCards and foldersChanged read back through layout().
    new AdaptiveGridLayout(280, 0, 12, m_folderGrid);
    column->addWidget(m_folderGrid);

    auto* historyHeader = new QHBoxLayout;
    historyHeader->addWidget(sectionHeader(
        tr("Growth History"), tr("Only changes of 1 MB or more are retained locally"), m_sections, nullptr));
    historyHeader->addStretch(1);
    m_clearHistoryButton = new QPushButton(tr("Clear History"), m_sections);
    m_clearHistoryButton->setObjectName(QStringLiteral("clearHistoryButton"));
    m_clearHistoryButton->setFlat(true);
    m_clearHistoryButton->setAutoDefault(false);
    // The secondary colour is set both through setTextColor and as the palette's ButtonText.
    setTextColor(*m_clearHistoryButton, secondaryTextColor(palette()));
    QPalette buttonPalette = m_clearHistoryButton->palette();
    buttonPalette.setColor(QPalette::ButtonText, secondaryTextColor(palette()));
    m_clearHistoryButton->setPalette(buttonPalette);
    connect(m_clearHistoryButton, &QPushButton::clicked, this, &LiveDiskWatchView::clearHistory);
    historyHeader->addWidget(m_clearHistoryButton);
    column->addLayout(historyHeader);

    auto* box = new RoundedPanel(12, m_sections);
    box->setObjectName(QStringLiteral("historyBox"));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(0);
    // The empty-history text and the history list share one box; eventsChanged shows exactly one
    // of them.
    m_emptyHistoryText =
        plainLabel(tr("No meaningful size changes recorded yet. Brimvale will add entries while it "
                      "is open and watched folders change."),
                   textStyleFont(TextStyle::Callout, font()), box, secondaryTextColor(palette()));
    m_emptyHistoryText->setWordWrap(true);
    m_emptyHistoryText->setMargin(20);
    boxColumn->addWidget(m_emptyHistoryText);
    m_historyList = new LiveWatchHistoryList(box);
    boxColumn->addWidget(m_historyList);
    column->addWidget(box);
    return m_sections;
}

QWidget* LiveDiskWatchView::buildOverlay()
{
    // A frosted panel: the control background, nearly opaque, with a hairline edge.
    m_overlay = new RoundedPanel(14, this, withOpacity(palette().color(QPalette::Base), 0.94), true);
    m_overlay->setObjectName(QStringLiteral("refreshOverlay"));
    auto* column = new QVBoxLayout(m_overlay);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);
    column->addWidget(new Spinner(m_overlay), 0, Qt::AlignHCenter);
    m_overlayStatus = plainLabel(QString(), textStyleFont(TextStyle::Caption, font()), m_overlay,
                                 secondaryTextColor(palette()));
    m_overlayStatus->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_overlayStatus, 0, Qt::AlignHCenter);
    // Hidden until updateRefreshState sees the model refreshing.
    m_overlay->hide();
    return m_overlay;
}

// Walks the grid's layout items in order and keeps only folder cards; an item without a widget
// gives null, which dynamic_cast passes through as null, so it is skipped.
QList<LiveWatchFolderCard*> LiveDiskWatchView::folderCards() const
{
    QList<LiveWatchFolderCard*> cards;
    for (int i = 0; i < m_folderGrid->layout()->count(); ++i) {
        if (auto* card = dynamic_cast<LiveWatchFolderCard*>(m_folderGrid->layout()->itemAt(i)->widget()))
            cards.append(card);
    }
    return cards;
}

void LiveDiskWatchView::foldersChanged()
{
    const auto& folders = m_viewModel->folders();
    // No folder: the empty card stands in for both sections, even when events were recorded before.
    m_emptyCard->setVisible(folders.empty());
    m_sections->setVisible(!folders.empty());

    // A measurement changes a folder's size and time only: the cards are updated in place, so a card whose
    // menu is open stays. Adding or removing a folder lays the cards out anew.
    QList<LiveWatchFolderCard*> cards = folderCards();
    // The four-iterator std::equal also compares lengths: three cards against four folders, or the
    // same ids in another order, counts as different and rebuilds the grid.
    const bool sameFolders =
        std::equal(cards.begin(), cards.end(), folders.begin(), folders.end(),
                   [](const LiveWatchFolderCard* card, const LiveDiskWatchFolder& folder) {
                       return card->folder().id == folder.id;
                   });
    if (sameFolders) {
        for (qsizetype i = 0; i < cards.size(); ++i)
            cards[i]->setFolder(folders[static_cast<std::size_t>(i)]);
    } else {
        QLayout* grid = m_folderGrid->layout();
        // takeAt(0) returns null once the layout is empty, ending the loop; both the card widget
        // and its layout item are deleted.
        while (QLayoutItem* item = grid->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& folder : folders) {
            // The id and the path are copied into the callbacks rather than referencing the
            // folder, whose vector the model may replace before a callback runs.
            const QUuid id = folder.id;
            const std::filesystem::path path = folder.path;
            auto* card = new LiveWatchFolderCard(
                folder, m_home, [this, path] { m_reveal(path); },
                // Removing lays the cards out anew, the one whose menu asked included: let the menu close
                // first.
                [model = QPointer<LiveDiskWatchViewModel>(m_viewModel), id] {
                    // With the model as context, the queued removal is dropped if the model is
                    // destroyed first; the QPointer check guards the call itself.
                    QTimer::singleShot(0, model, [model, id] {
                        if (model)
                            model->removeFolder(id);
                    });
                },
                m_folderGrid);
            grid->addWidget(card);
        }
        // After a rebuild the list is read again so the loop below marks the new cards.
        cards = folderCards();
    }
    const auto& problems = m_viewModel->folderProblems();
    // Every card's coverage mark and problem is set again on each call, so a folder whose problem
    // is gone is cleared with setProblem(std::nullopt).
    for (auto* card : cards) {
        card->setNotFullyWatched(m_viewModel->notFullyWatchedFolderIDs().contains(card->folder().id));
        const auto problem = problems.constFind(card->folder().id);
        if (problem == problems.constEnd())
            card->setProblem(std::nullopt);
        else if (*problem == LiveDiskFolderProblem::volumeNotMounted ||
                 *problem == LiveDiskFolderProblem::volumeNotConnected)
            card->setProblem(*problem); // no failure: its mark says it all
        else
            card->setProblem(*problem,
                             LiveDiskWatchViewModel::measureFailureMessage(card->folder().displayName));
    }
    // The Refresh button's enabled state depends on whether any folder is watched, so it is
    // updated with the folders.
    updateSummaries();
    updateRefreshState();
}

void LiveDiskWatchView::eventsChanged()
{
    const auto& events = m_viewModel->events();
    // The list gets the events even when there are none, so it never keeps showing a cleared
    // history.
    m_clearHistoryButton->setVisible(!events.empty());
    m_emptyHistoryText->setVisible(events.empty());
    m_historyList->setVisible(!events.empty());
    m_historyList->setEvents(events, m_home);
    updateSummaries();
}

void LiveDiskWatchView::updateSummaries()
{
    // The default QLocale formats the two counts.
    const QLocale locale;
    // Card order: watched folders, 24-hour growth, 24-hour shrink, rapid-growth count. The first
    // card is green while monitoring is active and orange otherwise; the last is green only at
    // zero.
    const std::int64_t growth = m_viewModel->growthLast24Hours();
    const int rapid = m_viewModel->rapidGrowthCountLast24Hours();
    m_summaryCards[0]->set(tr("Watched Folders"),
                           livewatchformat::count(static_cast<qint64>(m_viewModel->folders().size()), locale),
                           m_viewModel->statusDescription(), QStringLiteral("folder.badge.gearshape"),
                           m_viewModel->monitoringActive() ? systemGreen() : systemOrange());
    m_summaryCards[1]->set(tr("Growth \u00b7 24h"), formatByteCount(growth), tr("Recorded increases"),
                           QStringLiteral("arrow.up.right"),
                           growth >= orangeGrowthBytes ? systemOrange() : systemBlue());
    m_summaryCards[2]->set(tr("Reclaimed \u00b7 24h"), formatByteCount(m_viewModel->shrinkLast24Hours()),
                           tr("Recorded decreases"), QStringLiteral("arrow.down.right"), systemGreen());
    m_summaryCards[3]->set(tr("Rapid Growth"), livewatchformat::count(rapid, locale),
                           tr("1 GB+ changes in 24h"), QStringLiteral("exclamationmark.triangle.fill"),
                           rapid == 0 ? systemGreen() : systemOrange());
}

// Refresh is disabled while a refresh runs and whenever no folder is watched, whatever the model's
// refreshing state.
void LiveDiskWatchView::updateRefreshState()
{
    const bool refreshing = m_viewModel->isRefreshing();
    m_refreshButton->setEnabled(!m_viewModel->folders().empty() && !refreshing);
    m_overlay->setVisible(refreshing);
    if (refreshing) {
        // Placed before it is raised so it appears already centred for its current status text,
        // above the scroll area.
        placeOverlay();
        m_overlay->raise();
    }
}

// An empty status shows the default sentence under Watched Locations, while the overlay simply
// shows the empty text.
void LiveDiskWatchView::updateStatus()
{
    const QString& status = m_viewModel->currentStatus();
    m_locationsSubtitle->setText(
        status.isEmpty() ? tr("Folder sizes are measured after grouped file-system events") : status);
    m_overlayStatus->setText(status);
    // New text changes the overlay's size, so it is centred again.
    placeOverlay();
}

// adjustSize fits the overlay to its text, then it is centred on the scroll area's geometry; both
// are children of the view, so the coordinates agree. An 800×600 area at the origin and a 200×100
// overlay give (300, 250).
void LiveDiskWatchView::placeOverlay()
{
    m_overlay->adjustSize();
    const QRect area = m_scrollArea->geometry();
    m_overlay->move(area.center().x() - m_overlay->width() / 2, area.center().y() - m_overlay->height() / 2);
}

void LiveDiskWatchView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The scroll area follows the view's size, so the overlay is centred again after every resize.
    placeOverlay();
}

void LiveDiskWatchView::errorChanged()
{
    const auto& error = m_viewModel->error();
    // No error closes an open alert; closing it also triggers its finished connection, which
    // clears the model's error.
    if (!error) {
        if (m_errorAlert)
            m_errorAlert->close();
        return;
    }
    const QString message =
        error->isEmpty() ? tr("Live Disk Watch could not complete the operation.") : *error;
    // A second error while the alert is open replaces its text rather than opening another alert.
    if (m_errorAlert) {
        m_errorAlert->setInformativeText(message);
        return;
    }
    auto* alert = new QMessageBox(this);
    // The alert deletes itself once closed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowTitle(tr("Live Disk Watch"));
    alert->setText(tr("Live Disk Watch"));
    alert->setInformativeText(message);
    // Its only button has the reject role, so Escape and the window's close button finish the
    // alert just as OK does.
    alert->addButton(tr("OK"), QMessageBox::RejectRole);
    fitAlertToTitle(*alert);
    // However the alert goes (OK, Escape, the window's close button), the error is cleared.
    connect(alert, &QMessageBox::finished, this, [this] { m_viewModel->setError(std::nullopt); });
    m_errorAlert = alert;
    // open() shows the alert window-modal and returns at once; the result arrives through
    // finished.
    alert->open();
}

FolderChooserDialog* LiveDiskWatchView::openFolderChooser()
{
    // On its own, not over the window, so the application stays usable while it is open.
    auto* chooser =
        new FolderChooserDialog({tr("Choose Folders to Watch"),
                                 tr("Brimvale remembers the chosen folders’ paths and monitors folder-level "
                                    "size changes while the app "
                                    "is open. Disk roots and your entire home folder are not accepted."),
                                 tr("Watch Folders"), QStringLiteral("watchFolders"), true, false},
                                window());
    // Its parent is the window, so it is deleted with the window if it is never closed, and on
    // close otherwise.
    chooser->setObjectName(QStringLiteral("folderChooser"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(Qt::NonModal);
    // The chooser may outlive this screen (another tab): it talks to the model only.
    const QPointer<LiveDiskWatchViewModel> model(m_viewModel);
    // The chooser is the connection's context, so the connection goes away with the chooser; the
    // chosen folders are read only on accept.
    connect(chooser, &QDialog::accepted, chooser, [chooser, model] {
        if (model)
            model->addFolders(chooser->chosenFolders());
    });
    chooser->show();
    return chooser;
}

// Adds folders without the dialog: each path is converted through QFile::encodeName, the local
// file-name encoding, before the model checks it; an empty list passes an empty vector.
void LiveDiskWatchView::chooseFolders(const QStringList& paths)
{
    std::vector<std::filesystem::path> folders;
    for (const QString& path : paths)
        folders.emplace_back(QFile::encodeName(path).toStdString());
    m_viewModel->addFolders(folders);
}

void LiveDiskWatchView::clearHistory()
{
    // The empty list is set first so the save that follows stores the cleared history; nothing
    // asks for confirmation.
    m_viewModel->setEvents({});
    m_viewModel->saveEvents();
}

} // namespace brimvale
