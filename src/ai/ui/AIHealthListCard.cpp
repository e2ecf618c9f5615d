/*
 * Stacks the given rows on one painted card. The constructor places an indented divider between
 * each pair of rows and counts them. paintEvent fills the rounded base-colour background behind
 * the rows.
 */
#include "ai/ui/AIHealthListCard.h"

#include "widgets/TextStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace brimvale {

AIHealthListCard::AIHealthListCard(const QList<QWidget*>& rows, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("listCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        column->addWidget(rows[i]);
        // The last row gets no divider, so n rows give n − 1 dividers: three rows give two. An
        // empty list adds nothing.
        if (i + 1 == rows.size())
            break;
        auto* indent = new QHBoxLayout;
        indent->setContentsMargins(48, 0, 0, 0);
        auto* divider = new QFrame(this);
        divider->setObjectName(QStringLiteral("divider"));
        divider->setFrameShape(QFrame::HLine);
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 60);"));
        indent->addWidget(divider);
        column->addLayout(indent);
        ++m_dividers;
    }
}

void AIHealthListCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

} // namespace brimvale
