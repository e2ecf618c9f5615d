/*
 * Builds one overview list row from prepared ListRowContent. It lays out a SymbolTile, a
 * stretching text column, a right-aligned figure column and, only when the content has a reveal
 * path, a magnifier button. detailIsPath turns the detail into a middle-elided path and the figure
 * into a larger, heavier size figure. The colours of the growth line and the sub-figure are picked
 * against the card's base colour the row sits on.
 */
#include "ai/ui/AIHealthListRow.h"

#include "widgets/ElidedLabel.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace brimvale {
namespace {

constexpr int tileSide = 32;

/// The symbol on a rounded square of its tint at 10 %.
class SymbolTile : public QWidget
{
public:
    /// `surface` is what the tile stands on.
    SymbolTile(const QString& symbol, const QColor& tint, const QColor& surface, QWidget* parent)
        : QWidget(parent), m_tint(tint)
    {
        setFixedSize(tileSide, tileSide);
        // The symbol colour is picked against the blended fill the tile really shows: the tint at
        // 10 % over the surface.
        const QColor fill = blendedOver(withOpacity(tint, 0.1), surface);
        // The pixmap is made once here, at 17 px, for the device pixel ratio the widget has at
        // construction. paintEvent only draws it.
        m_pixmap = symbolimage::cachedPixmap(
            symbol, 17, symbolimage::readableSymbolColor(symbol, 17, tint, fill, devicePixelRatioF()),
            devicePixelRatioF());
        setAccessibleName(symbol);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(m_tint, 0.1));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
        const QSizeF size = m_pixmap.deviceIndependentSize();
        // Centres the pixmap by its device-independent size; for example, a 17 px symbol in the 32
        // px tile starts at 7.5 px.
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), m_pixmap);
    }

private:
    QColor m_tint;
    QPixmap m_pixmap;
};

QLabel* label(const QString& text, TextStyle style, QFont::Weight weight, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setFont(textStyleFont(style, parent->font(), weight));
    return result;
}

} // namespace

AIHealthListRow::AIHealthListRow(const aihealthoverview::ListRowContent& content,
                                 std::function<void(const std::filesystem::path&)> reveal, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("listRow"));
    const QColor secondary = secondaryTextColor(palette());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(12);
    // The row stands on its list's card.
    const QColor card = palette().color(QPalette::Base);
    row->addWidget(new SymbolTile(
        content.symbol, content.tileTint.isValid() ? content.tileTint : accentColor(palette()), card, this));

    auto* texts = new QVBoxLayout;
    // A path row uses 3 px between lines instead of 2, and the figure column below uses the same
    // spacing.
    texts->setSpacing(content.detailIsPath ? 3 : 2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    titleLine->addWidget(label(content.title, TextStyle::Subheadline, QFont::Medium, this));
    if (!content.titleNote.isEmpty()) {
        auto* note = label(content.titleNote, TextStyle::Caption2, QFont::Normal, this);
        setTextColor(*note, secondary);
        titleLine->addWidget(note);
    }
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    if (content.detailIsPath) {
        // Paths keep their beginning and their end.
        auto* path = new ElidedLabel(content.detail, this);
        path->setObjectName(QStringLiteral("rowPath"));
        path->setFont(textStyleFont(TextStyle::Caption, font()));
        path->setColor(secondary);
        path->setElideMode(Qt::ElideMiddle);
        texts->addWidget(path);
    } else {
        auto* detail = label(content.detail, TextStyle::Caption2, QFont::Normal, this);
        setTextColor(*detail, secondary);
        texts->addWidget(detail);
    }
    // The growth line appears only when its text is not empty. Its colour comes from
    // readableTextColor for growthColor against the card's base colour.
    if (!content.growth.isEmpty()) {
        auto* growth = label(content.growth, TextStyle::Caption2, QFont::Normal, this);
        growth->setObjectName(QStringLiteral("growth"));
        setTextColor(*growth,
                     readableTextColor(content.growthColor, palette().color(QPalette::Base), growth->font()));
        texts->addWidget(growth);
    }
    row->addLayout(texts, 1);

    auto* figures = new QVBoxLayout;
    figures->setSpacing(content.detailIsPath ? 3 : 2);
    // Path rows show a size, so their figure uses Subheadline DemiBold; other rows use Caption at
    // normal weight.
    const bool sizeFigure = content.detailIsPath;
    auto* figure = label(content.figure, sizeFigure ? TextStyle::Subheadline : TextStyle::Caption,
                         sizeFigure ? QFont::DemiBold : QFont::Normal, this);
    figure->setAlignment(Qt::AlignRight);
    auto* subFigure = label(content.subFigure, TextStyle::Caption2, QFont::Normal, this);
    subFigure->setAlignment(Qt::AlignRight);
    // The row stands on its list's card.
    setTextColor(*subFigure, content.subFigureColor
                                 ? readableTextColor(*content.subFigureColor, palette().color(QPalette::Base),
                                                     subFigure->font())
                                 : secondary);
    figures->addWidget(figure);
    figures->addWidget(subFigure);
    row->addLayout(figures);

    // Only a row with revealPath gets the magnifier; otherwise m_reveal stays null. The lambda
    // captures its own copy of the path.
    if (content.revealPath) {
        m_reveal = new QToolButton(this);
        m_reveal->setObjectName(QStringLiteral("revealButton"));
        m_reveal->setAutoRaise(true);
        m_reveal->setIcon(
            QIcon(symbolimage::cachedPixmap(QStringLiteral("magnifyingglass"), 16,
                                            palette().color(QPalette::ButtonText), devicePixelRatioF())));
        m_reveal->setToolTip(tr("Show in File Manager"));
        m_reveal->setAccessibleName(tr("Show in File Manager"));
        connect(m_reveal, &QToolButton::clicked, this,
                [reveal = std::move(reveal), path = *content.revealPath] { reveal(path); });
        row->addWidget(m_reveal);
    }
}

} // namespace brimvale
