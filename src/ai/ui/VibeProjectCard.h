#pragma once

#include "ai/model/VibeProject.h"
#include "ai/ui/VibeProjectCardText.h"

#include <QWidget>
#include <array>
#include <functional>

class QToolButton;

namespace brimvale {

/// One discovered project of the projects layer: name and path, whether AI markers confirm AI use, its
/// highest insight severity, the tools and stacks found, size, generated data, source files and Git state,
/// the largest generated folders, up to three insights and the markers that were the evidence. Two
/// buttons: archive the project (`onArchive`, always enabled) and show its folder in the file manager, which
/// is there only while the folder exists.
///
/// Painted from geometry computed once per width; every text from the project is plain text. Main thread.
class VibeProjectCard : public QWidget
{
public:
    using RevealAction = std::function<void(const std::filesystem::path&)>;

    VibeProjectCard(VibeProject project, std::function<void()> onArchive, RevealAction reveal,
                    QWidget* parent = nullptr);

    /// Whether `folder` is a folder now (a link to one is not).
    static bool folderExists(const std::filesystem::path& folder);
    /// Shows `folder` selected in the file manager while it is a folder; nothing otherwise.
    static void revealFolder(const std::filesystem::path& folder);

    const VibeProject& project() const { return m_project; }
    QToolButton* archiveButton() const { return m_archiveButton; }
    /// The button that shows the folder; hidden when the folder did not exist as the card was made.
    QToolButton* revealButton() const { return m_revealButton; }

    /// The tooltip at `position`: on the Git tile, why the Git state could not be read; empty elsewhere.
    QString toolTipAt(const QPoint& position) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Geometry
    {
        int width = -1;
        int header = 0;
        int chips = 0;
        int strip = 0;
        int generated = 0; ///< 0 without generated folders
        std::vector<int> insightHeights;
        int signals = 0;
        int height = 0;
    };
    const Geometry& geometryFor(int width) const;
    void paintHeader(QPainter& painter, int top, int height) const;
    void paintChips(QPainter& painter, int top, int height) const;
    void paintStrip(QPainter& painter, int top, int height) const;
    /// The strip's four tiles, left to right, at the card's present width.
    std::array<QRect, 4> stripTiles() const;
    int paintBadge(QPainter& painter, int right, int middle, const QString& text, const QString& symbol,
                   const QColor& color) const;

    VibeProject m_project;
    vibeprojectcard::ChipRow m_chips;
    QString m_name;
    QString m_pathText;
    QString m_gitText;
    QString m_gitToolTip; ///< empty when the Git state was read
    /// The generated folders' size together, and what removing them alone frees where that is less.
    QString m_generatedSizeText;
    QString m_generatedText; ///< empty without generated folders
    QString m_signalsText;
    std::function<void()> m_onArchive;
    RevealAction m_reveal;
    QToolButton* m_archiveButton = nullptr; ///< owned by this widget
    QToolButton* m_revealButton = nullptr;  ///< owned by this widget
    mutable Geometry m_geometry;
};

} // namespace brimvale
