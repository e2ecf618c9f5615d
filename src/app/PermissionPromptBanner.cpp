#include "app/PermissionPromptBanner.h"

#include "services/PermissionManager.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace brimvale {
namespace {

constexpr int innerMargin = 12;
constexpr int outerHorizontalMargin = 16;

/// The strip's fill: the orange of warnings at a tenth over the window.
QColor stripColor(const QPalette& palette)
{
    return blendedOver(withOpacity(systemOrange(), 0.1), palette.color(QPalette::Window));
}

} // namespace

PermissionPromptBanner::PermissionPromptBanner(PermissionManager& permissionManager, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(outerHorizontalMargin + innerMargin, innerMargin,
                            outerHorizontalMargin + innerMargin, innerMargin);
    row->setSpacing(12);

    auto* symbol = new symbolimage::SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 18,
                                               readableIconColor(systemOrange(), stripColor(palette())));
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(tr("Limited Access"));
    QFont titleFont = font();
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    // Linux grants no folder access to ask for: the home folder is unreadable only inside a sandbox that
    // hides it or where its permissions shut this user out, so the text names both and what helps.
    auto* detail = new QLabel(
        tr("Brimvale can’t read your home folder, so scans may miss files. If it runs as a sandboxed package "
           "(Flatpak or Snap), allow it to read your home folder; otherwise check the folder’s "
           "permissions."));
    detail->setWordWrap(true);
    detail->setFont(textStyleFont(TextStyle::Caption, font()));
    QPalette detailPalette = detail->palette();
    detailPalette.setColor(QPalette::WindowText,
                           secondaryTextColorOn(palette(), stripColor(palette()), detail->font()));
    detail->setPalette(detailPalette);
    texts->addWidget(title);
    texts->addWidget(detail);
    // No button: there is no settings pane that could grant the access, and a button that does nothing
    // would only mislead.
    row->addLayout(texts, 1);

    setVisible(!permissionManager.hasFullDiskAccess());
    connect(&permissionManager, &PermissionManager::hasFullDiskAccessChanged, this,
            [this](bool hasFullDiskAccess) { setVisible(!hasFullDiskAccess); });
}

void PermissionPromptBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath strip;
    strip.addRoundedRect(QRectF(rect()).adjusted(outerHorizontalMargin, 0, -outerHorizontalMargin, 0), 8, 8);
    painter.fillPath(strip, stripColor(palette()));
}

} // namespace brimvale
