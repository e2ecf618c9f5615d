/*
 * Builds the onboarding's fixed pages (welcome, features, ready) and the feature row they use,
 * entirely in their constructors, and keeps no state after that. Small local helpers give every
 * page the same centred column and the same label styling. Each helper returns the widget or
 * layout it was given or made, so calls can be nested inline. Every widget and layout made here is
 * handed to a parent layout, which then owns it. Only the icon tile paints by itself.
 */
#include "settings/ui/OnboardingPages.h"

#include "settings/ui/SettingsLook.h"
#include "widgets/SymbolImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace brimvale {

using namespace settingslook;

namespace {

// The frame that every page shares: a centred column, 24 apart, 32 from the edges.
QVBoxLayout* pageColumn(QWidget* page)
{
    // Passing the page installs the column as the page's own layout, so a caller only adds to it.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(24);
    return column;
}

QLabel* centred(QLabel* label)
{
    // Returns the same label so that it can be wrapped around `label(...)` and `secondary(...)` in
    // one expression.
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

QLabel* secondary(QLabel* label)
{
    // The colour is read from the label's own palette, so it follows the palette the label already
    // has.
    setTextColor(*label, secondaryTextColor(label->palette()));
    return label;
}

// The application's tile: a rounded square in a blue-to-purple gradient under the drive symbol.
class IconTile : public QWidget
{
public:
    IconTile()
    {
        // A fixed 100 × 100 size keeps the painted square and its centred symbol from scaling with
        // the layout.
        setFixedSize(100, 100);
        setAccessibleName(QStringLiteral("externaldrive.fill"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The gradient runs corner to corner: blue at the top left, purple at the bottom right.
        QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
        gradient.setColorAt(0, systemBlue());
        gradient.setColorAt(1, systemPurple());
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 24, 24);
        painter.fillPath(tile, gradient);
        constexpr int symbolSize = 56;
        // With a 100-wide tile and a 56-wide symbol the offset is (100 − 56) / 2 = 22 on each
        // axis; passing the device pixel ratio renders the pixmap at the screen's density.
        painter.drawPixmap(QPoint((width() - symbolSize) / 2, (height() - symbolSize) / 2),
                           symbolimage::pixmap(QStringLiteral("externaldrive.fill"), symbolSize, Qt::white,
                                               devicePixelRatioF()));
    }
};

QVBoxLayout* titleBlock(const QString& title, const QString& subtitle)
{
    // The layout has no parent yet; the page's `addLayout` takes ownership of it.
    auto* block = new QVBoxLayout;
    block->setSpacing(12);
    block->addWidget(centred(label(title, TextStyle::LargeTitle, QFont::Bold)));
    block->addWidget(centred(secondary(label(subtitle, TextStyle::Title3))));
    return block;
}

} // namespace

WelcomePage::WelcomePage(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* column = pageColumn(this);
    // Equal stretches above and below keep the tile and titles in the vertical middle of the page.
    column->addStretch(1);
    column->addWidget(new IconTile, 0, Qt::AlignHCenter);
    column->addLayout(
        titleBlock(tr("Welcome to Brimvale"), tr("The smart way to free up disk space on this computer")));
    column->addStretch(1);
}

OnboardingFeatureRow::OnboardingFeatureRow(const QString& icon, const QColor& iconColor, const QString& title,
                                           const QString& description, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_title(title)
{
    // Zero margins let the row line up with the edges of the box it sits in.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new IconDisc(icon, iconColor, 44, 22));
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    // The stretches above and below centre the title and description vertically against the
    // 44-high disc.
    text->addStretch(1);
    text->addWidget(label(title, TextStyle::Body, QFont::DemiBold));
    text->addWidget(secondary(label(description, TextStyle::Callout)));
    text->addStretch(1);
    // A stretch factor of 1 gives the text all the width left of the disc.
    row->addLayout(text, 1);
}

FeaturesPage::FeaturesPage(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* column = pageColumn(this);
    column->addStretch(1);
    column->addWidget(centred(label(tr("What Brimvale Can Do"), TextStyle::Title2, QFont::Bold)));

    // The five rows go into one card, so they share a single background and padding of 16.
    auto* box = new Card(12);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setSpacing(14);
    rows->addWidget(
        new OnboardingFeatureRow(QStringLiteral("chart.pie.fill"), systemBlue(), tr("Visualize Disk Space"),
                                 tr("Map your disk and inspect large folders with interactive charts")));
    rows->addWidget(new OnboardingFeatureRow(QStringLiteral("doc.on.doc.fill"), systemOrange(),
                                             tr("Find Duplicates"),
                                             tr("Discover duplicate files wasting precious storage")));
    rows->addWidget(new OnboardingFeatureRow(QStringLiteral("waveform.path.ecg"), systemGreen(),
                                             tr("AI Tool Health"),
                                             tr("Review storage and resource use from coding assistants")));
    rows->addWidget(new OnboardingFeatureRow(QStringLiteral("hammer.fill"), systemIndigo(),
                                             tr("Vibe Projects"),
                                             tr("Find and analyze projects created with AI coding tools")));
    rows->addWidget(new OnboardingFeatureRow(QStringLiteral("sparkles"), systemPurple(), tr("Safe Cleanup"),
                                             tr("Clear safety ratings help you clean with confidence")));
    column->addWidget(box);
    column->addStretch(1);
}

ReadyPage::ReadyPage(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* column = pageColumn(this);
    column->addStretch(1);
    column->addWidget(new IconDisc(QStringLiteral("checkmark.circle.fill"), systemGreen(), 100, 64), 0,
                      Qt::AlignHCenter);
    column->addLayout(
        titleBlock(tr("You're All Set!"), tr("Brimvale is ready to help you reclaim disk space")));

    auto* tips = new Card(8);
    auto* tipsColumn = new QVBoxLayout(tips);
    tipsColumn->setContentsMargins(16, 16, 16, 16);
    tipsColumn->setSpacing(8);
    tipsColumn->addWidget(centred(label(tr("Quick tips:"), TextStyle::Footnote, QFont::DemiBold)));
    auto* tipLines = new QVBoxLayout;
    tipLines->setSpacing(4);
    const std::pair<const char*, QString> tipTexts[] = {
        {"1.circle", tr("Start with a disk scan to see your storage")},
        {"2.circle", tr("Use System Cleanup to remove junk files")},
        {"3.circle", tr("Check for duplicates to find wasted space")},
    };
    // Each tip becomes its own row of symbol, text and trailing stretch, so the rows stay
    // left-aligned inside the centred card.
    for (const auto& [symbol, text] : tipTexts) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        QLabel* tip = secondary(label(text, TextStyle::Footnote));
        // Turning off word wrap first makes `sizeHint()` report the height of a single line, which
        // is then used to size the symbol.
        tip->setWordWrap(false);
        line->addWidget(new symbolimage::SymbolView(QString::fromLatin1(symbol), tip->sizeHint().height(),
                                                    secondaryTextColor(tip->palette())));
        line->addWidget(tip);
        line->addStretch(1);
        tipLines->addLayout(line);
    }
    tipsColumn->addLayout(tipLines);
    // Centring the card keeps it at its preferred width instead of letting it stretch across the
    // page.
    column->addWidget(tips, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

} // namespace brimvale
