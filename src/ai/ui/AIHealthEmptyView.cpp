#include "ai/ui/AIHealthEmptyView.h"

#include "ai/ui/AIHealthStateBadge.h"
#include "ai/ui/AIHealthSymbols.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brimvale {
namespace {

constexpr int textWidth = 620;

} // namespace

AIHealthEmptyView::AIHealthEmptyView(std::function<void()> onScan, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(24);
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
    text->setMaximumWidth(textWidth);
    setTextColor(*text, secondaryTextColor(palette()));
    for (QLabel* label : {title, text}) {
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        texts->addWidget(label, 0, Qt::AlignHCenter);
    }
    column->addLayout(texts);

    m_scan = new QPushButton(tr("Run Health Scan"), this);
    m_scan->setObjectName(QStringLiteral("runHealthScan"));
    m_scan->setDefault(true);
    m_scan->setFont(textStyleFont(TextStyle::Headline, font()));
    m_scan->setMinimumHeight(32);
    m_scan->setIcon(QIcon(aihealthsymbols::pixmap(QStringLiteral("waveform.path.ecg"), 16,
                                                  palette().color(QPalette::ButtonText), 2.0)));
    connect(m_scan, &QPushButton::clicked, this, [onScan = std::move(onScan)] { onScan(); });
    column->addWidget(m_scan, 0, Qt::AlignHCenter);

    auto* privacy = new QHBoxLayout;
    privacy->setSpacing(6);
    const QFont caption = textStyleFont(TextStyle::Caption, font());
    const QColor secondary = secondaryTextColor(palette());
    privacy->addStretch(1);
    privacy->addWidget(aihealthsymbols::symbolLabel(QStringLiteral("hand.raised.fill"),
                                                    QFontMetrics(caption).height(), secondary, this),
                       0, Qt::AlignTop);
    auto* note =
        new QLabel(tr("Brimvale reads allowlisted session metadata and resource usage only. It never "
                      "collects prompt bodies or displays process arguments."),
                   this);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setFont(caption);
    note->setMaximumWidth(textWidth);
    setTextColor(*note, secondary);
    privacy->addWidget(note);
    privacy->addStretch(1);
    column->addLayout(privacy);
    column->addStretch(1);
}

} // namespace brimvale
