/*
 * Builds the clean-up overlay's card once, from top to bottom: the symbol, the title, a busy bar
 * and the status label. Each addWidget call appends to the frame's card() layout, so the order of
 * the calls is the order on screen. Afterwards only the status text changes, through setStatus.
 * title() and status() read the labels back.
 */
#include "ai/ui/CleanupProgressOverlay.h"

#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace brimvale {

CleanupProgressOverlay::CleanupProgressOverlay(const QString& title, const QString& icon, const QColor& tint,
                                               QWidget* parent)
    : AIHealthOverlayFrame(parent)
{
    setObjectName(QStringLiteral("cleanupOverlay"));
    card().addWidget(symbolimage::symbolLabel(icon, 34, tint, this), 0, Qt::AlignHCenter);
    m_title = new QLabel(title, this);
    m_title->setFont(textStyleFont(TextStyle::Headline, font()));
    // Plain text, so a title that contains "<" is shown as written instead of being read as rich
    // text.
    m_title->setTextFormat(Qt::PlainText);
    card().addWidget(m_title, 0, Qt::AlignHCenter);
    auto* busy = new QProgressBar(this);
    // A range of 0 to 0 makes QProgressBar run its indeterminate busy animation, because the
    // clean-up reports only text and never a share done.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(200);
    card().addWidget(busy, 0, Qt::AlignHCenter);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("overlayStatus"));
    // Plain text as well, since a status can carry file or folder names.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignCenter);
    // Wraps within the card's width and keeps every line.
    m_status->setFixedWidth(360);
    m_status->setFont(textStyleFont(TextStyle::Caption, font()));
    setTextColor(*m_status, secondaryTextColor(palette()));
    card().addWidget(m_status, 0, Qt::AlignHCenter);
}

void CleanupProgressOverlay::setStatus(const QString& status)
{
    m_status->setText(status);
}

QString CleanupProgressOverlay::status() const
{
    return m_status->text();
}

QString CleanupProgressOverlay::title() const
{
    return m_title->text();
}

} // namespace brimvale
