/*
 * Shows the newest growth events in a list view over a private model that holds ready-made
 * LiveWatchEventRow values; the delegate paints each through the row's own paint and adds a
 * divider below. setEvents builds the rows once, resets the model and fixes the widget's height to
 * the rows' total, which a font change recomputes. The view never scrolls itself: both scroll bars
 * are off and wheel events are ignored so they go on to the parent.
 */
#include "livewatch/ui/LiveWatchHistoryList.h"

#include "widgets/TextStyle.h"

#include <QAbstractListModel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <algorithm>

namespace brimvale {
namespace {

// The divider starts this far in from the row's left edge.
constexpr int dividerIndent = 44;

class HistoryModel final : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // The whole vector is replaced, so a full model reset is used rather than row-by-row inserts.
    void setRows(std::vector<LiveWatchEventRow> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    const std::vector<LiveWatchEventRow>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A valid parent gets no rows, which keeps the model a flat list.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const LiveWatchEventRow& row = m_rows[static_cast<std::size_t>(index.row())];
        // Display and accessible texts join folder name, change, path and date with commas, the
        // order a screen reader speaks them in.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return row.folderName + QLatin1String(", ") + row.changeText + QLatin1String(", ") +
                   row.pathText + QLatin1String(", ") + row.dateText;
        return {};
    }

private:
    std::vector<LiveWatchEventRow> m_rows;
};

class HistoryDelegate final : public QStyledItemDelegate
{
public:
    // Holds the model by reference and reads its rows directly instead of going through data().
    HistoryDelegate(const HistoryModel& model, QObject* parent) : QStyledItemDelegate(parent), m_model(model)
    {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto& rows = m_model.rows();
        const auto row = static_cast<std::size_t>(index.row());
        if (row >= rows.size())
            return;
        // Without a widget in the option the pixmaps are painted at ratio 1.0.
        const qreal ratio = option.widget ? option.widget->devicePixelRatioF() : 1.0;
        rows[row].paint(*painter, option.rect, option.palette, option.font, ratio);
        // Every row but the last gets a divider on its bottom pixel row; save and restore keep its
        // pen from reaching the next row's painting.
        if (row + 1 < rows.size()) {
            painter->save();
            painter->setPen(QPen(withOpacity(option.palette.color(QPalette::Text), 0.12), 1));
            const int y = option.rect.bottom();
            painter->drawLine(option.rect.left() + dividerIndent, y, option.rect.right(), y);
            painter->restore();
        }
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The height comes from the font alone, so every row is the same height.
        return {option.rect.width(), LiveWatchEventRow::height(option.font)};
    }

private:
    const HistoryModel& m_model;
};

} // namespace

LiveWatchHistoryList::LiveWatchHistoryList(QWidget* parent) : QListView(parent)
{
    setObjectName(QStringLiteral("historyList"));
    auto* model = new HistoryModel(this);
    setModel(model);
    setItemDelegate(new HistoryDelegate(*model, this));
    // Uniform sizes match the delegate, whose height depends only on the font.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The rounded box behind the list is the screen's; the list itself is see-through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LiveWatchHistoryList::setEvents(const std::vector<LiveDiskGrowthEvent>& events,
                                     const std::filesystem::path& home)
{
    std::vector<LiveWatchEventRow> rows;
    // Takes the front of `events`, at most shownEventLimit of them; an empty vector gives an empty
    // list.
    const std::size_t shown = std::min<std::size_t>(events.size(), shownEventLimit);
    rows.reserve(shown);
    // One default locale shared by every row built here.
    const QLocale locale;
    for (std::size_t i = 0; i < shown; ++i)
        rows.push_back(LiveWatchEventRow::of(events[i], home, locale));
    static_cast<HistoryModel*>(model())->setRows(std::move(rows));
    updateHeight();
}

const std::vector<LiveWatchEventRow>& LiveWatchHistoryList::rows() const
{
    return static_cast<const HistoryModel*>(model())->rows();
}

int LiveWatchHistoryList::dividerCount() const
{
    // One divider between each pair of rows: n − 1, and 0 for an empty list, matching the
    // delegate's rule.
    return std::max(0, static_cast<int>(rows().size()) - 1);
}

void LiveWatchHistoryList::updateHeight()
{
    // Rows × row height, so the list never needs its own scrolling; an empty list is 0 px tall.
    setFixedHeight(static_cast<int>(rows().size()) * LiveWatchEventRow::height(font()));
}

void LiveWatchHistoryList::wheelEvent(QWheelEvent* event)
{
    // Never scrolled itself: the turn goes to the screen's scroll area.
    event->ignore();
}

void LiveWatchHistoryList::changeEvent(QEvent* event)
{
    QListView::changeEvent(event);
    // A new font changes the row height, so the fixed height is recomputed after the base class
    // handles the change.
    if (event->type() == QEvent::FontChange)
        updateHeight();
}

} // namespace brimvale
