#include "app/SidebarView.h"

#include "analyzer/ui/ScanHistoryManager.h"
#include "app/ScanHistoryRow.h"
#include "base/ByteCountFormatter.h"
#include "base/CountText.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FocusRing.h"
#include "widgets/ProminentButton.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace brimvale {
namespace {

constexpr int rowHeight = 28;
constexpr int sideMargin = 10;

struct Tab
{
    const char* title;
    const char* symbol;
};

// In display order; the index is the tab's number and the value kept in "selectedMainTab".
constexpr Tab tabs[SidebarView::tabCount] = {
    {QT_TRANSLATE_NOOP("SidebarView", "Disk Space"), "chart.pie"},
    {QT_TRANSLATE_NOOP("SidebarView", "Duplicates"), "doc.on.doc"},
    {QT_TRANSLATE_NOOP("SidebarView", "System Cleanup"), "trash"},
    {QT_TRANSLATE_NOOP("SidebarView", "AI Tool Health"), "waveform.path.ecg.rectangle"},
    {QT_TRANSLATE_NOOP("SidebarView", "Live Disk Watch"), "waveform.path"},
    {QT_TRANSLATE_NOOP("SidebarView", "Cleanup History"), "clock.arrow.circlepath"},
    {QT_TRANSLATE_NOOP("SidebarView", "Verify Archive"), "checkmark.shield"},
};

/// Fills a row's rounded shape; with `focused`, the shape draws in so that the ring has room around it.
void fillRow(QPainter& painter, const QRect& rect, const QColor& color, bool focused = false)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const int inset = focused ? FocusRingStyle::ringWidth + FocusRingStyle::ringGap : 0;
    shape.addRoundedRect(QRectF(rect).adjusted(4 + inset, 1 + inset, -4 - inset, -1 - inset), 6, 6);
    painter.fillPath(shape, color);
}

/// The ring of a focused row: around the row's shape, in the highlight colour.
void ringRow(QPainter& painter, const QWidget& row)
{
    paintFocusRing(painter, row.rect().adjusted(3, 0, -3, 0), focusRingColor(row.palette()));
}

/// A row of the sidebar: one focus stop for the whole sidebar, the arrows move between rows. A row takes
/// the focus on a click without showing its ring; it draws the ring itself, since a ring outside it would
/// be cut off at the sidebar's edges.
class SidebarRow : public QAbstractButton
{
public:
    explicit SidebarRow(QWidget* parent) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::ClickFocus);
        setOwnFocusRing(*this);
        setAttribute(Qt::WA_Hover);
    }

    bool showsRing() const { return hasFocus() && m_keyboardFocus; }

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        m_keyboardFocus = event->reason() != Qt::MouseFocusReason;
        QAbstractButton::focusInEvent(event);
    }

private:
    bool m_keyboardFocus = false;
};

QColor hoverColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.06f);
    return color;
}

} // namespace

QColor SidebarView::symbolColor(const QPalette& palette)
{
    return accentIconColor(palette, blendedOver(hoverColor(palette), palette.color(QPalette::Window)));
}

QColor SidebarView::selectedRowFill(const QPalette& palette)
{
    // The prominent fill, under which the light title reads; where it would hardly stand out from the
    // sidebar (a deep accent on a dark sidebar), moved away from it as far as the title still allows.
    const ButtonLook look = prominentLook(palette);
    const QColor apart =
        readableAgainst(look.fill, palette.color(QPalette::Window), readableGraphicContrast, 0.02);
    return contrastRatio(look.label, apart) >= readableLabelContrast ? apart : look.fill;
}

namespace {

/// One selectable tab: its symbol in the accent colour and its title; the selected one is filled with the
/// accent colour (deepened as a prominent button's fill is) and drawn in the highlighted-text colour.
class TabRow : public SidebarRow
{
public:
    TabRow(int tab, QWidget* parent) : SidebarRow(parent), m_tab(tab)
    {
        setText(SidebarView::tabTitle(tab));
        setAccessibleName(text());
        // Checked is "selected"; the sidebar sets it, so a click on the selected row keeps it selected.
        setCheckable(true);
        setFixedHeight(rowHeight);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    int tab() const { return m_tab; }

    void setSelected(bool selected)
    {
        setChecked(selected);
        setForegroundRole(selected ? QPalette::HighlightedText : QPalette::WindowText);
        // The selected tab is where Tab enters the sidebar; the other rows are reached with the arrows.
        setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
        update();
    }

    QSize sizeHint() const override { return {150, rowHeight}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The accent, deepened where the selected row's light title would not stand out from it.
        if (isChecked())
            fillRow(painter, rect(), SidebarView::selectedRowFill(palette()), showsRing());
        else if (underMouse())
            fillRow(painter, rect(), hoverColor(palette()), showsRing());
        if (showsRing())
            ringRow(painter, *this);
        const QColor foreground = palette().color(foregroundRole());
        const int iconSize = 16;
        const QPixmap icon = symbolimage::pixmap(
            SidebarView::tabSymbol(m_tab), iconSize,
            isChecked() ? foreground : SidebarView::symbolColor(palette()), devicePixelRatioF());
        const int left = sideMargin + 2;
        painter.drawPixmap(QPoint(left, (height() - iconSize) / 2), icon);
        painter.setPen(foreground);
        const QRect textRect = rect().adjusted(left + iconSize + 8, 0, -sideMargin, 0);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    }

private:
    int m_tab;
};

/// A largest folder: folder symbol, name over size, and its share at the end. Clicking anywhere on it
/// chooses it.
class FolderRow : public SidebarRow
{
public:
    FolderRow(const FileNode& folder, std::int64_t rootSize, QWidget* parent) : SidebarRow(parent)
    {
        setCursor(Qt::PointingHandCursor);
        // The whole path, which the name may cut.
        setToolTip(plainToolTip(QFile::decodeName(QByteArray::fromStdString(folder.url().native()))));
        setAccessibleName(folder.name());
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(sideMargin + 2, 3, sideMargin, 3);
        row->setSpacing(8);
        row->addWidget(
            new symbolimage::SymbolView(QStringLiteral("folder"), 16, SidebarView::symbolColor(palette())), 0,
            Qt::AlignVCenter);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(0);
        auto* name = new ElidedLabel(folder.name());
        auto* size = new ElidedLabel(formatByteCount(folder.size()));
        const QFont caption = textStyleFont(TextStyle::Caption, font());
        const QColor secondary = secondaryTextColor(palette());
        size->setFont(caption);
        size->setColor(secondary);
        lines->addWidget(name);
        lines->addWidget(size);
        row->addLayout(lines, 1);
        auto* share = new QLabel(SidebarView::shareText(folder.size(), rootSize));
        share->setFont(caption);
        QPalette sharePalette = share->palette();
        sharePalette.setColor(QPalette::WindowText, secondary);
        share->setPalette(sharePalette);
        row->addWidget(share, 0, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (underMouse())
            fillRow(painter, rect(), hoverColor(palette()), showsRing());
        if (showsRing())
            ringRow(painter, *this);
    }
};

void setSecondary(QWidget& widget)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
    palette.setColor(QPalette::ButtonText, secondaryTextColor(palette));
    widget.setPalette(palette);
}

} // namespace

SidebarView::SidebarView(ScanHistoryManager& historyManager, QWidget* parent)
    : QWidget(parent), m_historyManager(historyManager)
{
    setMinimumWidth(200);
    setMaximumWidth(300);
    // A sidebar sits a shade apart from the content beside it. Its palette carries that shade as its window
    // colour, so that every colour made for what stands on it (secondary texts, symbols) reads on it.
    QPalette material = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        material.setColor(group, QPalette::Window, material.color(group, QPalette::Window).darker(104));
    setPalette(material);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The rows are the sidebar's one stop; the area around them takes no focus of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(0, 6, 0, 10);
    m_content->setSpacing(0);
    m_content->addWidget(sectionHeader(tr("Analysis")));
    for (int tab = 0; tab < tabCount; ++tab) {
        auto* row = new TabRow(tab, content);
        connect(row, &QAbstractButton::clicked, this, [this, tab] { chooseTab(tab); });
        row->installEventFilter(this);
        m_tabRows.push_back(row);
        m_content->addWidget(row);
    }
    m_scanSections = new QWidget;
    m_content->addWidget(m_scanSections);
    m_historySection = new QWidget;
    m_content->addWidget(m_historySection);
    m_content->addStretch(1);
    scroll->setWidget(content);
    // The scroll area paints its widget by default; the sidebar's own shade must show through.
    content->setAutoFillBackground(false);

    setSelectedTab(0);
    rebuildScanSections();
    rebuildHistorySection();
    connect(&m_historyManager, &ScanHistoryManager::historyChanged, this,
            &SidebarView::rebuildHistorySection);
}

void SidebarView::setSelectedTab(int tab)
{
    m_selectedTab = tab;
    // A tab chosen elsewhere (a shortcut, the menu) while the focus is on another tab row takes the focus
    // with it: one row shows as the current one, not the selected row beside a focus ring on the old one.
    QWidget* focused = QApplication::focusWidget();
    const bool focusOnTabs =
        focused && std::find(m_tabRows.begin(), m_tabRows.end(), focused) != m_tabRows.end();
    for (int index = 0; index < tabCount; ++index)
        static_cast<TabRow*>(m_tabRows[static_cast<std::size_t>(index)])->setSelected(index == tab);
    if (focusOnTabs && tab >= 0 && tab < tabCount && focused != m_tabRows[static_cast<std::size_t>(tab)])
        m_tabRows[static_cast<std::size_t>(tab)]->setFocus(Qt::OtherFocusReason);
    // With no tab selected (a stored value outside them) the first row is where Tab enters.
    if (tab < 0 || tab >= tabCount)
        m_tabRows.front()->setFocusPolicy(Qt::StrongFocus);
}

void SidebarView::setScanResult(const std::optional<ScanResult>& result)
{
    m_result = result;
    rebuildScanSections();
    // Which entry is the current one depends on the result.
    rebuildHistorySection();
}

QString SidebarView::tabTitle(int tab)
{
    return tr(tabs[tab].title);
}

QString SidebarView::tabSymbol(int tab)
{
    return QLatin1String(tabs[tab].symbol);
}

std::vector<FileNodePtr> SidebarView::largestFolders(const ScanResult& result)
{
    std::vector<FileNodePtr> folders;
    if (!result.rootNode)
        return folders;
    for (const auto& child : result.rootNode->children())
        if (child->isDirectory())
            folders.push_back(child);
    std::stable_sort(folders.begin(), folders.end(),
                     [](const FileNodePtr& a, const FileNodePtr& b) { return a->size() > b->size(); });
    if (folders.size() > static_cast<std::size_t>(largestFolderLimit))
        folders.resize(largestFolderLimit);
    return folders;
}

QString SidebarView::shareText(std::int64_t size, std::int64_t rootSize)
{
    if (rootSize < 1)
        return QStringLiteral("0%");
    const double share = static_cast<double>(size) / static_cast<double>(rootSize) * 100.0;
    return QString::asprintf("%.1f%%", share);
}

QString SidebarView::rootDisplayName(const std::filesystem::path& rootPath)
{
    std::string text = rootPath.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const auto name = std::filesystem::path(text).filename();
    return name.empty() ? QString::fromStdString(text) : QFile::decodeName(name.native().c_str());
}

QStringList SidebarView::sectionTitles() const
{
    QStringList titles;
    for (int index = 0; index < m_content->count(); ++index) {
        auto* item = m_content->itemAt(index)->widget();
        if (!item || !item->isVisibleTo(this))
            continue;
        if (item->objectName() == QLatin1String("sectionHeader"))
            titles.append(static_cast<QLabel*>(item)->text());
        for (auto* header : item->findChildren<QLabel*>(QStringLiteral("sectionHeader")))
            titles.append(header->text());
    }
    return titles;
}

QStringList SidebarView::currentScanLines() const
{
    QStringList lines;
    for (auto* line : m_scanSections->findChildren<ElidedLabel*>(QStringLiteral("currentScanLine")))
        lines.append(line->text());
    return lines;
}

void SidebarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

std::vector<QWidget*> SidebarView::navigationRows() const
{
    std::vector<QWidget*> rows(m_tabRows.begin(), m_tabRows.end());
    rows.insert(rows.end(), m_folderRows.begin(), m_folderRows.end());
    if (m_clearButton)
        rows.push_back(m_clearButton);
    rows.insert(rows.end(), m_historyRows.begin(), m_historyRows.end());
    return rows;
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QWidget::eventFilter(watched, event);
    const auto rows = navigationRows();
    const auto found = std::find(rows.begin(), rows.end(), watched);
    if (found == rows.end())
        return QWidget::eventFilter(watched, event);
    const int at = static_cast<int>(found - rows.begin());
    int to = at;
    switch (key->key()) {
    case Qt::Key_Up:
        to = at - 1;
        break;
    case Qt::Key_Down:
        to = at + 1;
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = static_cast<int>(rows.size()) - 1;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return chooses a row as Space does ("Clear" included).
        if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
            button->click();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    default:
        return QWidget::eventFilter(watched, event);
    }
    focusRow(std::clamp(to, 0, static_cast<int>(rows.size()) - 1));
    return true;
}

void SidebarView::focusRow(int position)
{
    // Among the tabs, the selection follows the focus, as in a list; the other rows are chosen with Return
    // or Space.
    QWidget* row = navigationRows().at(static_cast<std::size_t>(position));
    if (position < tabCount && position != m_selectedTab)
        chooseTab(position);
    row->setFocus(Qt::OtherFocusReason);
    if (auto* scroll = qobject_cast<QScrollArea*>(layout()->itemAt(0)->widget()))
        scroll->ensureWidgetVisible(row, 0, 4);
}

void SidebarView::chooseTab(int tab)
{
    setSelectedTab(tab);
    Q_EMIT selectedTabChanged(tab);
}

QLabel* SidebarView::sectionHeader(const QString& title) const
{
    auto* header = new QLabel(title);
    header->setObjectName(QStringLiteral("sectionHeader"));
    header->setFont(textStyleFont(TextStyle::Caption, font(), QFont::DemiBold));
    setSecondary(*header);
    header->setContentsMargins(sideMargin + 2, 10, sideMargin, 4);
    return header;
}

void SidebarView::rebuildScanSections()
{
    // Replaced, not edited: the rows are few and a new result changes every one of them. The old widget
    // may be the sender of the click that led here, so it goes once control is back in the event loop.
    auto* fresh = new QWidget;
    delete m_content->replaceWidget(m_scanSections, fresh);
    m_scanSections->hide();
    m_scanSections->deleteLater();
    m_scanSections = fresh;
    m_folderRows.clear();
    auto* layout = new QVBoxLayout(fresh);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!m_result)
        return;

    layout->addWidget(sectionHeader(tr("Current Scan")));
    auto* summary = new QVBoxLayout;
    summary->setContentsMargins(sideMargin + 2, 4, sideMargin, 4);
    summary->setSpacing(4);
    const QFont caption = textStyleFont(TextStyle::Caption, font());
    const QString lines[] = {rootDisplayName(m_result->rootPath), formatByteCount(m_result->totalSize),
                             countText(m_result->totalFiles, tr("file"), tr("files"))};
    for (int index = 0; index < 3; ++index) {
        auto* line = new ElidedLabel(lines[index]);
        line->setObjectName(QStringLiteral("currentScanLine"));
        if (index == 0) {
            line->setFont(textStyleFont(TextStyle::Headline, font()));
        } else {
            line->setFont(caption);
            line->setColor(secondaryTextColor(palette()));
        }
        summary->addWidget(line);
    }
    layout->addLayout(summary);

    layout->addWidget(sectionHeader(tr("Largest Folders")));
    const std::int64_t rootSize = m_result->rootNode ? m_result->rootNode->size() : 0;
    for (const auto& folder : largestFolders(*m_result)) {
        auto* row = new FolderRow(*folder, rootSize, fresh);
        row->installEventFilter(this);
        connect(row, &QAbstractButton::clicked, this, [this, folder] {
            if (m_selectedTab != 0)
                chooseTab(0);
            Q_EMIT navigateIntoRequested(folder);
        });
        m_folderRows.push_back(row);
        layout->addWidget(row);
    }
}

void SidebarView::rebuildHistorySection()
{
    // A row removed from the keyboard hands the focus to the row that takes its place.
    int focusedRow = -1;
    if (QWidget* focused = QApplication::focusWidget(); focused && m_historySection->isAncestorOf(focused)) {
        const auto rows = navigationRows();
        focusedRow = static_cast<int>(std::find(rows.begin(), rows.end(), focused) - rows.begin());
    }
    auto* fresh = new QWidget;
    delete m_content->replaceWidget(m_historySection, fresh);
    m_historySection->hide();
    m_historySection->deleteLater();
    m_historySection = fresh;
    m_historyRows.clear();
    m_clearButton = nullptr;
    auto* layout = new QVBoxLayout(fresh);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const auto& history = m_historyManager.history();
    if (history.empty())
        return;

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, sideMargin, 0);
    header->addWidget(sectionHeader(tr("Recent Scans")));
    header->addStretch(1);
    if (history.size() >= 2) {
        m_clearButton = new QPushButton(tr("Clear"));
        m_clearButton->setFlat(true);
        m_clearButton->setCursor(Qt::PointingHandCursor);
        // Reached with the arrows, like the rows around it: the sidebar is one stop for Tab.
        m_clearButton->setFocusPolicy(Qt::ClickFocus);
        m_clearButton->setAutoDefault(false);
        m_clearButton->installEventFilter(this);
        m_clearButton->setFont(textStyleFont(TextStyle::Caption, font()));
        m_clearButton->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 10px 0 4px 0; }"));
        setSecondary(*m_clearButton);
        connect(m_clearButton, &QPushButton::clicked, this, [this] {
            m_historyManager.setHistory({});
            m_historyManager.saveHistory();
        });
        header->addWidget(m_clearButton, 0, Qt::AlignBottom);
    }
    layout->addLayout(header);

    for (const auto& entry : history) {
        const bool isCurrent = m_result && ScanHistoryEntry::rootPathOf(*m_result) == entry.rootPath;
        auto* row = new ScanHistoryRow(entry, isCurrent, fresh);
        row->setContentsMargins(sideMargin + 2, 0, sideMargin - 4, 0);
        row->installEventFilter(this);
        connect(row, &ScanHistoryRow::rescanRequested, this,
                [this, entry] { Q_EMIT rescanRequested(entry); });
        connect(row, &ScanHistoryRow::removeRequested, this, [this, id = entry.id] {
            auto remaining = m_historyManager.history();
            std::erase_if(remaining, [&](const ScanHistoryEntry& candidate) { return candidate.id == id; });
            m_historyManager.setHistory(std::move(remaining));
            m_historyManager.saveHistory();
        });
        m_historyRows.push_back(row);
        layout->addWidget(row);
    }
    if (focusedRow >= 0) {
        const int rows = static_cast<int>(navigationRows().size());
        navigationRows()
            .at(static_cast<std::size_t>(std::min(focusedRow, rows - 1)))
            ->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace brimvale
