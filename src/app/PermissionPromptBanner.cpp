#include "app/PermissionPromptBanner.h"

#include "services/PermissionManager.h"
#include "services/PermissionProbe.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace brimvale {
namespace {

constexpr int innerMargin = 12;
constexpr int outerHorizontalMargin = 16;

} // namespace

PermissionPromptBanner::PermissionPromptBanner(PermissionManager& permissionManager, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(outerHorizontalMargin + innerMargin, innerMargin,
                            outerHorizontalMargin + innerMargin, innerMargin);
    row->setSpacing(12);

    auto* symbol =
        new symbolimage::SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 18, systemOrange());
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(tr("Limited Access"));
    QFont titleFont = font();
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    auto* detail = new QLabel(tr("Protected folders may be skipped unless you grant additional access"));
    detail->setFont(textStyleFont(TextStyle::Caption, font()));
    QPalette detailPalette = detail->palette();
    detailPalette.setColor(QPalette::WindowText, secondaryTextColor(palette()));
    detail->setPalette(detailPalette);
    texts->addWidget(title);
    texts->addWidget(detail);
    row->addLayout(texts);
    row->addStretch(1);

    m_grantAccess = new QPushButton(tr("Grant Access"));
    m_grantAccess->setFont(textStyleFont(TextStyle::Callout, font()));
    row->addWidget(m_grantAccess, 0, Qt::AlignVCenter);
    // Linux desktops have no such pane today; the button stays so the texts keep their meaning.
    connect(m_grantAccess, &QPushButton::clicked, this, [] { openFullDiskAccessSettings(); });

    setVisible(!permissionManager.hasFullDiskAccess());
    connect(&permissionManager, &PermissionManager::hasFullDiskAccessChanged, this,
            [this](bool hasFullDiskAccess) { setVisible(!hasFullDiskAccess); });
}

void PermissionPromptBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = withOpacity(systemOrange(), 0.1);
    QPainterPath strip;
    strip.addRoundedRect(QRectF(rect()).adjusted(outerHorizontalMargin, 0, -outerHorizontalMargin, 0), 8, 8);
    painter.fillPath(strip, tint);
}

} // namespace brimvale
