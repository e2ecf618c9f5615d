#include "widgets/GravitationalScanLoadingView.h"

#include "widgets/ReducedMotionPreference.h"
#include "widgets/TextStyle.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimeZone>
#include <algorithm>

namespace brimvale {
namespace {

constexpr int outerPadding = 40;
constexpr int partSpacing = 28;
constexpr int textSpacing = 10;
constexpr int subtitleMaximumWidth = 520;
constexpr int rowSpacing = 12;
constexpr int columnSpacing = 10;

/// Lays `text` out in lines at most `width` wide, breaking between words where it can and anywhere where it
/// must (a path has few spaces); stops after `maximumLines` + 1 lines, enough to tell it did not fit.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maximumLines)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        QString piece = text.mid(line.textStart(), line.textLength());
        while (!piece.isEmpty() && piece.back().isSpace())
            piece.chop(1);
        lines.append(piece);
        if (lines.size() > maximumLines)
            break;
    }
    layout.endLayout();
    return lines;
}

/// `text` with `removed` characters taken out of its middle and "…" in their place; never splits a
/// surrogate pair.
QString shortenedInTheMiddle(const QString& text, qsizetype removed)
{
    const qsizetype kept = std::max<qsizetype>(text.size() - removed, 0);
    qsizetype head = (kept + 1) / 2;
    qsizetype tail = kept / 2;
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QStringLiteral("…") + text.right(tail);
}

} // namespace

/// The square the picture is drawn on; transparent outside what the frame paints.
class GravitationalScanLoadingView::Canvas : public QWidget
{
public:
    explicit Canvas(GravitationalScanLoadingView& owner) : QWidget(&owner), m_owner(owner)
    {
        setFixedSize(canvasSide, canvasSide);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const double t = ReducedMotionPreference::desktop().isReduced() ? 0.0 : animationTime();
        paintFrame(painter, size(), t, m_owner.m_activityLevel, m_owner.m_accent);
    }

private:
    GravitationalScanLoadingView& m_owner;
};

/// The subtitle: centred lines, at most two, shortened in the middle when longer. Drawn as plain text.
class GravitationalScanLoadingView::SubtitleLabel : public QWidget
{
public:
    explicit SubtitleLabel(QWidget* parent) : QWidget(parent)
    {
        setMaximumWidth(subtitleMaximumWidth);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setText(const QString& text)
    {
        m_text = text;
        m_linesWidth = -1;
        updateGeometry();
        update();
    }

    QSize sizeHint() const override
    {
        const int width = std::min(subtitleMaximumWidth, fontMetrics().horizontalAdvance(m_text) + 1);
        return {width, heightForWidth(width)};
    }

    QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override
    {
        const auto lines = std::max<qsizetype>(linesAt(width).size(), 1);
        return static_cast<int>(lines) * fontMetrics().lineSpacing();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const int lineHeight = fontMetrics().lineSpacing();
        int top = 0;
        for (const QString& line : linesAt(width())) {
            painter.drawText(QRect(0, top, width(), lineHeight), Qt::AlignHCenter | Qt::AlignVCenter, line);
            top += lineHeight;
        }
    }

private:
    /// The lines at `width`, kept until the text or the width changes: a layout asks for them several times
    /// for every new text.
    const QStringList& linesAt(int width) const
    {
        if (width != m_linesWidth) {
            m_lines = subtitleLines(m_text, font(), width);
            m_linesWidth = width;
        }
        return m_lines;
    }

    QString m_text;
    mutable QStringList m_lines;
    mutable int m_linesWidth = -1;
};

/// One tile: the upper-cased caption over the figure, on a rounded card outlined in the accent colour.
class GravitationalScanLoadingView::Tile : public QFrame
{
public:
    explicit Tile(QWidget* parent) : QFrame(parent), m_label(new QLabel(this)), m_value(new QLabel(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 10, 14, 10);
        layout->setSpacing(6);
        for (QLabel* text : {m_label, m_value}) {
            text->setTextFormat(Qt::PlainText);
            layout->addWidget(text, 0, Qt::AlignLeft);
        }
        setMinimumWidth(100);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    const QString& id() const { return m_id; }

    void setMetric(const ScanLoaderMetric& metric)
    {
        m_id = metric.id;
        m_label->setText(QLocale().toUpper(metric.label));
        m_value->setText(metric.value);
    }

    void applyStyle(const QFont& base, const QPalette& palette, const QColor& accent)
    {
        m_label->setFont(textStyleFont(TextStyle::Caption2, base));
        setTextColor(*m_label, secondaryTextColor(palette));
        m_value->setFont(textStyleFont(TextStyle::Body, base, QFont::DemiBold));
        m_accent = accent;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The outline lies just inside the card: half its width in from the edge.
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(withOpacity(m_accent, 0.12), 1.0));
        painter.setBrush(withOpacity(palette().color(QPalette::Base), 0.72));
        painter.drawRoundedRect(card, 14, 14);
    }

private:
    QString m_id;
    QColor m_accent;
    QLabel* m_label; ///< owned by this tile
    QLabel* m_value; ///< owned by this tile
};

GravitationalScanLoadingView::GravitationalScanLoadingView(QWidget* parent)
    : QWidget(parent), m_accent(accentColor(palette()))
{
    m_canvas = new Canvas(*this);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setAlignment(Qt::AlignHCenter);
    m_subtitleLabel = new SubtitleLabel(this);
    m_tileBox = new QWidget(this);
    m_tileLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_tileBox);
    m_tileLayout->setContentsMargins(0, 0, 0, 0);
    m_tileLayout->setSpacing(rowSpacing);

    // Explicit spacings only: a box layout would also put its spacing around the stretches that centre the
    // three parts vertically.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(outerPadding, outerPadding, outerPadding, outerPadding);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(m_canvas, 0, Qt::AlignHCenter);
    layout->addSpacing(partSpacing);
    layout->addWidget(m_titleLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(textSpacing);
    layout->addWidget(m_subtitleLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(partSpacing);
    layout->addWidget(m_tileBox, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // A precise timer: a coarse one may fire up to 5 % early, which would exceed 30 frames a second.
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setInterval(frameInterval);
    connect(&m_frameTimer, &QTimer::timeout, m_canvas, qOverload<>(&QWidget::update));
    connect(&ReducedMotionPreference::desktop(), &ReducedMotionPreference::reducedChanged, this, [this] {
        updateAnimation();
        m_canvas->update(); // show the still frame, or leave it
    });

    applyStyles();
}

GravitationalScanLoadingView::~GravitationalScanLoadingView() = default;

void GravitationalScanLoadingView::setTitle(const QString& title)
{
    m_title = title;
    m_titleLabel->setText(title);
}

void GravitationalScanLoadingView::setSubtitle(const QString& subtitle)
{
    if (subtitle == m_subtitle)
        return;
    m_subtitle = subtitle;
    m_subtitleLabel->setText(subtitle);
    arrangeTiles();
}

void GravitationalScanLoadingView::setMetrics(const QList<ScanLoaderMetric>& metrics)
{
    m_metrics = metrics;
    bool sameTiles = m_tiles.size() == metrics.size();
    for (qsizetype i = 0; sameTiles && i < metrics.size(); ++i)
        sameTiles = m_tiles[i]->id() == metrics[i].id;
    if (!sameTiles) {
        qDeleteAll(m_tiles);
        m_tiles.clear();
        for (qsizetype i = 0; i < metrics.size(); ++i) {
            auto* tile = new Tile(m_tileBox);
            tile->applyStyle(font(), palette(), m_accent);
            m_tileLayout->addWidget(tile);
            m_tiles.append(tile);
        }
    }
    for (qsizetype i = 0; i < metrics.size(); ++i)
        m_tiles[i]->setMetric(metrics[i]);
    arrangeTiles();
}

void GravitationalScanLoadingView::setActivityLevel(double level)
{
    m_activityLevel = level;
    m_canvas->update();
}

void GravitationalScanLoadingView::setAccent(const QColor& accent)
{
    m_accentFromPalette = false;
    m_accent = accent;
    applyStyles();
}

double GravitationalScanLoadingView::animationTime()
{
    // A wall clock rather than the time since this view appeared, so that a loader that replaces another
    // goes on with the same picture instead of starting over.
    static const QDateTime referenceDate(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return static_cast<double>(referenceDate.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
}

QStringList GravitationalScanLoadingView::subtitleLines(const QString& text, const QFont& font, int width)
{
    constexpr int maximumLines = 2;
    width = std::max(width, 1);
    // No character is narrower than a pixel: a text longer than this cannot fit, and laying it out whole
    // (a folder a hundred thousand levels deep has a path of hundreds of thousands of characters) would hold
    // the main thread at every report. Every text tried below is at most this long.
    const qsizetype longestFitting = qsizetype{maximumLines} * width;
    if (text.size() <= longestFitting) {
        QStringList lines = wrappedLines(text, font, width, maximumLines);
        if (lines.size() <= maximumLines)
            return lines;
    }
    // Find the fewest characters to take out of the middle for the rest to fit in two lines.
    qsizetype low = std::max<qsizetype>(1, text.size() - longestFitting);
    qsizetype high = text.size();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (wrappedLines(shortenedInTheMiddle(text, middle), font, width, maximumLines).size() <=
            maximumLines)
            high = middle;
        else
            low = middle + 1;
    }
    return wrappedLines(shortenedInTheMiddle(text, low), font, width, maximumLines).mid(0, maximumLines);
}

void GravitationalScanLoadingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor window = palette().color(QPalette::Window);
    painter.fillRect(rect(), window);
    QLinearGradient tint(rect().topLeft(), rect().bottomRight());
    tint.setColorAt(0.0, window);
    tint.setColorAt(0.5, withOpacity(m_accent, 0.08));
    tint.setColorAt(1.0, window);
    painter.fillRect(rect(), tint);
}

void GravitationalScanLoadingView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeTiles();
}

void GravitationalScanLoadingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_shown = true;
    updateAnimation();
    arrangeTiles();
}

void GravitationalScanLoadingView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_shown = false;
    updateAnimation();
}

void GravitationalScanLoadingView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        if (m_accentFromPalette)
            m_accent = accentColor(palette());
        applyStyles();
    }
}

void GravitationalScanLoadingView::updateAnimation()
{
    const bool animate = m_shown && !ReducedMotionPreference::desktop().isReduced();
    if (animate && !m_frameTimer.isActive())
        m_frameTimer.start();
    else if (!animate)
        m_frameTimer.stop();
}

void GravitationalScanLoadingView::applyStyles()
{
    m_titleLabel->setFont(textStyleFont(TextStyle::Title2, font(), QFont::DemiBold));
    m_subtitleLabel->setFont(textStyleFont(TextStyle::Callout, font()));
    setTextColor(*m_subtitleLabel, secondaryTextColor(palette()));
    for (Tile* tile : std::as_const(m_tiles))
        tile->applyStyle(font(), palette(), m_accent);
    update();
    arrangeTiles();
}

void GravitationalScanLoadingView::arrangeTiles()
{
    // The row is used when it fits the space left for the tiles in both directions; otherwise a column.
    int rowWidth = 0;
    int rowHeight = 0;
    for (const Tile* tile : std::as_const(m_tiles)) {
        const QSize hint = tile->sizeHint().expandedTo(tile->minimumSize());
        rowWidth += hint.width();
        rowHeight = std::max(rowHeight, hint.height());
    }
    if (!m_tiles.isEmpty())
        rowWidth += rowSpacing * static_cast<int>(m_tiles.size() - 1);
    const int availableWidth = width() - 2 * outerPadding;
    const int subtitleWidth = std::min(subtitleMaximumWidth, std::max(availableWidth, 1));
    const int availableHeight = height() - 2 * outerPadding - canvasSide - 2 * partSpacing - textSpacing -
                                m_titleLabel->sizeHint().height() -
                                m_subtitleLabel->heightForWidth(subtitleWidth);
    const bool inRow = rowWidth <= availableWidth && rowHeight <= availableHeight;
    if (inRow == m_tilesInRow)
        return;
    m_tilesInRow = inRow;
    m_tileLayout->setDirection(inRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_tileLayout->setSpacing(inRow ? rowSpacing : columnSpacing);
}

} // namespace brimvale
