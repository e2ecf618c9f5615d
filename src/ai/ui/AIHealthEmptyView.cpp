/*
 * Builds the view that offers the first health scan. It is a single column centred vertically by
 * equal stretches: a badge, the title and a wrapped description, a prominent "Run Health Scan"
 * button that calls onScan on each click, and a privacy note with a hand icon. The description and
 * the note are placed by centred, which caps their width and centres them horizontally.
 */
#include "ai/ui/AIHealthEmptyView.h"

#include "ai/ui/AIHealthStateBadge.h"
#include "widgets/ProminentButton.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brimvale {
namespace {

// This is the widest a wrapped text may grow before the surrounding stretches take the remaining
// width.
constexpr int textWidth = 620;

/// `item` centred, as wide as the view allows up to 620 px, so that its wrapped text gets its full height.
QHBoxLayout* centred(QWidget* item)
{
    auto* row = new QHBoxLayout;
    item->setMaximumWidth(textWidth);
    // With an Ignored horizontal policy and stretch 1 against the two zero-stretch spacers, the
    // item takes the row's width up to its maximum. For example, a 1000 px view minus 80 px of
    // margins leaves 920 px: the text gets 620 px and 150 px stays empty on each side.
    item->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addStretch(0);
    row->addWidget(item, 1);
    row->addStretch(0);
    return row;
}

} // namespace

AIHealthEmptyView::AIHealthEmptyView(std::function<void()> onScan, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(24);
    // This stretch and the one added last are equal, so the content sits midway between the top
    // and the bottom.
    column->addStretch(1);
    column->addWidget(
        new AIHealthStateBadge(QStringLiteral("shield.lefthalf.filled.badge.checkmark"), 108, 48, this), 0,
        Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* title = new QLabel(tr("AI Tool Health"), this);
    title->setFont(textStyleFont(TextStyle::LargeTitle, font()));
    auto* text =
        new QLabel(tr("Find residue from Cursor, Windsurf, Claude Code, Codex, Cline, Copilot, and other AI "
                      "coding tools \u2014 plus rapid storage growth and resource pressure."),
                   this);
    text->setWordWrap(true);
    setTextColor(*text, secondaryTextColor(palette()));
    for (QLabel* label : {title, text}) {
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
    }
    texts->addWidget(title);
    texts->addLayout(centred(text));
    column->addLayout(texts);

    m_scan = new QPushButton(tr("Run Health Scan"), this);
    m_scan->setObjectName(QStringLiteral("runHealthScan"));
    makeProminent(*m_scan);
    m_scan->setFont(textStyleFont(TextStyle::Headline, font()));
    m_scan->setMinimumHeight(32);
    // The icon is drawn in the button's own text colour, so it matches the label on the prominent
    // style.
    m_scan->setIcon(QIcon(symbolimage::cachedPixmap(QStringLiteral("waveform.path.ecg"), 16,
                                                    m_scan->palette().color(QPalette::ButtonText), 2.0)));
    connect(m_scan, &QPushButton::clicked, this, [onScan = std::move(onScan)] { onScan(); });
    column->addWidget(m_scan, 0, Qt::AlignHCenter);

    auto* privacyNote = new QWidget(this);
    auto* privacy = new QHBoxLayout(privacyNote);
    privacy->setContentsMargins(0, 0, 0, 0);
    privacy->setSpacing(6);
    const QFont caption = textStyleFont(TextStyle::Caption, font());
    const QColor secondary = secondaryTextColor(palette());
    // The icon is as tall as one caption line and aligned to the top, so it stays beside the first
    // line when the note wraps.
    privacy->addWidget(symbolimage::symbolLabel(QStringLiteral("hand.raised.fill"),
                                                QFontMetrics(caption).height(), secondary, privacyNote),
                       0, Qt::AlignTop);
    auto* note =
        new QLabel(tr("Brimvale reads allowlisted session metadata and resource usage only. It never "
                      "collects prompt bodies or displays process arguments."),
                   privacyNote);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setFont(caption);
    setTextColor(*note, secondary);
    privacy->addWidget(note, 1);
    // The whole note row, icon included, shares the description's width cap and is centred with
    // it.
    column->addLayout(centred(privacyNote));
    column->addStretch(1);
}

} // namespace brimvale
