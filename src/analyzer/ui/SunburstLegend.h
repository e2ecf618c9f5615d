#pragma once

#include "scan/FileNode.h"

#include <QWidget>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace brimvale {

/// The sunburst's legend card: "Legend", one row for each of the eight largest entries of the displayed
/// folder (swatch in the hue of its segment in ring 1, name, size), a divider, the "Selected for deletion"
/// swatch in the marked look of the chart (`markedSwatch`) and the hint. 200 points wide, on the window
/// colour at 95 % opacity, with rounded corners and a soft shadow (the widget is the card plus a 4-point
/// margin for the shadow).
///
/// Names are shown as plain text. Main thread only. The rows are made when the root is set (and again when
/// the palette or the font changes); a tree that changes in place needs another `setRoot`.
class SunburstLegend : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maximumItems = 8;

    explicit SunburstLegend(QWidget* parent = nullptr);

    /// Shows the entries of `root` (null: no rows).
    void setRoot(const FileNodePtr& root);

    /// The entries the legend lists for `root`: its children, largest first (equal sizes in their stored
    /// order), at most eight. Entry i takes palette colour i mod 13.
    static std::vector<FileNodePtr> legendItems(const FileNode& root);

    /// The rows shown now: name label and size label of each.
    struct Row
    {
        QLabel* name;
        QLabel* size;
    };
    const std::vector<Row>& rows() const { return m_rows; }
    /// The swatch of the "Selected for deletion" row.
    QLabel* markedSwatchLabel() const { return m_markedSwatch; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    FileNodePtr m_root;
    QVBoxLayout* m_itemLayout = nullptr; ///< owned by the widget's layout
    std::vector<Row> m_rows;             ///< labels owned by the widget tree
    QLabel* m_markedSwatch = nullptr;    ///< owned by the widget tree
};

} // namespace brimvale
