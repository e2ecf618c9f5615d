#pragma once

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <filesystem>

namespace brimvale {

class DuplicateGroupListModel;

/// Paints the rows of the duplicate list and answers clicks on a copy row's controls by hit-testing the
/// same geometry it paints from, so thousands of rows cost no widget each.
///
/// A group row: the orange "doc.on.doc.fill" symbol, "<n> copies" (medium weight), "-", the first copy's
/// name, then at the trailing end the size of one copy and "(<wasted> wasted)" in orange. A copy row: the
/// selection toggle (a red filled check when selected, an empty circle otherwise), "doc", the name over its
/// folder (caption font, secondary colour), "Keep Only" and a "folder" button. Every text is drawn as plain
/// text. Main thread only; the model must outlive the delegate.
class DuplicateGroupDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    /// Where the parts of a copy row lie within its rectangle.
    struct CopyRowLayout
    {
        QRect toggle;
        QRect symbol;
        QRect text;
        QRect keepOnly;
        QRect reveal;
    };

    enum class Target
    {
        none,
        toggle,
        keepOnly,
        reveal,
    };

    explicit DuplicateGroupDelegate(const DuplicateGroupListModel& model, QObject* parent = nullptr);

    /// The part of a copy row's rectangle that holds its controls (indented under the group).
    static QRect copyRowRect(const QRect& rowRect);
    /// The geometry of the controls within `rect` (a `copyRowRect`) in `font`.
    static CopyRowLayout copyRowLayout(const QRect& rect, const QFont& font);
    /// The control under `point` of a copy row whose controls lie in `rect` (a `copyRowRect`).
    static Target hitTest(const QRect& rect, const QFont& font, const QPoint& point);
    /// The height of every row (groups and copies alike, so the list can use uniform row heights).
    static int rowHeight(const QFont& font);
    /// The colour of a group's "(… wasted)": the orange of warnings, deep enough to read on the rows.
    static QColor wastedColor(const QPalette& palette);
    /// The red of a selected copy's check mark, and the accent of its reveal button: each standing out by
    /// 3:1 from the rows.
    static QColor selectedMarkColor(const QPalette& palette);
    static QColor revealSymbolColor(const QPalette& palette);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

Q_SIGNALS:
    void toggleRequested(const std::filesystem::path& copy);
    /// `row` is the copy's row; its group is the list model's `group(row)`.
    void keepOnlyRequested(const std::filesystem::path& copy, const QModelIndex& row);
    void revealRequested(const std::filesystem::path& copy);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    void paintGroup(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintCopy(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    /// A symbol image, drawn once per name, colour and size and then reused.
    QPixmap symbol(const QString& name, int size, const QColor& colour, qreal ratio) const;

    const DuplicateGroupListModel& m_model;
    mutable QHash<QString, QPixmap> m_symbols;
};

} // namespace brimvale
