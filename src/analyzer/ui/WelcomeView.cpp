#include "analyzer/ui/WelcomeView.h"

#include "app/ui/TextStyle.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <system_error>

namespace brimvale {
namespace {

enum class Symbol
{
    Drive,
    FolderPlus,
    ArrowDownDocument,
};

/// A line drawing of `symbol` in `color`, `side` pixels square, for desktops whose icon theme has no such
/// icon (and for the two large symbols, which take the accent or the secondary colour).
QPixmap drawnSymbol(Symbol symbol, int side, const QColor& color, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    const double stroke = std::max(1.2, s / 14);
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
    case Symbol::Drive: {
        const QRectF body(s * 0.08, s * 0.3, s * 0.84, s * 0.42);
        painter.drawRoundedRect(body, s * 0.1, s * 0.1);
        painter.drawLine(QPointF(body.left(), body.center().y() - s * 0.02),
                         QPointF(body.right(), body.center().y() - s * 0.02));
        painter.setBrush(color);
        painter.drawEllipse(QPointF(body.right() - s * 0.14, body.bottom() - s * 0.1), s * 0.035, s * 0.035);
        break;
    }
    case Symbol::FolderPlus: {
        QPainterPath folder;
        folder.moveTo(s * 0.08, s * 0.25);
        folder.lineTo(s * 0.38, s * 0.25);
        folder.lineTo(s * 0.46, s * 0.34);
        folder.lineTo(s * 0.92, s * 0.34);
        folder.lineTo(s * 0.92, s * 0.8);
        folder.lineTo(s * 0.08, s * 0.8);
        folder.closeSubpath();
        painter.drawPath(folder);
        const QPointF centre(s * 0.5, s * 0.57);
        painter.drawLine(centre - QPointF(s * 0.13, 0), centre + QPointF(s * 0.13, 0));
        painter.drawLine(centre - QPointF(0, s * 0.13), centre + QPointF(0, s * 0.13));
        break;
    }
    case Symbol::ArrowDownDocument: {
        QPainterPath page;
        page.moveTo(s * 0.22, s * 0.08);
        page.lineTo(s * 0.6, s * 0.08);
        page.lineTo(s * 0.78, s * 0.26);
        page.lineTo(s * 0.78, s * 0.92);
        page.lineTo(s * 0.22, s * 0.92);
        page.closeSubpath();
        painter.drawPath(page);
        painter.drawLine(QPointF(s * 0.5, s * 0.34), QPointF(s * 0.5, s * 0.74));
        painter.drawLine(QPointF(s * 0.36, s * 0.6), QPointF(s * 0.5, s * 0.74));
        painter.drawLine(QPointF(s * 0.64, s * 0.6), QPointF(s * 0.5, s * 0.74));
        break;
    }
    }
    return pixmap;
}

/// The desktop's icon for a button, or the line drawing where the icon theme has none.
QIcon buttonIcon(const QString& themeName, Symbol fallback, const QColor& color, qreal devicePixelRatio)
{
    if (QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    return QIcon(drawnSymbol(fallback, 32, color, devicePixelRatio));
}

/// The local file URLs among the dragged data, in their order.
QList<QUrl> fileUrls(const QMimeData* data)
{
    QList<QUrl> urls;
    if (data == nullptr || !data->hasUrls())
        return urls;
    for (const QUrl& url : data->urls()) {
        if (WelcomeView::localPath(url))
            urls.append(url);
    }
    return urls;
}

} // namespace

WelcomeView::WelcomeView(QWidget* parent) : QWidget(parent)
{
    setAcceptDrops(true);

    m_driveSymbol = new QLabel(this);
    m_title = new QLabel(tr("Brimvale"), this);
    m_message = new QLabel(tr("Analyze your entire startup disk or inspect a specific folder"), this);
    m_scanDisk = new QPushButton(tr("Scan Entire Disk"), this);
    m_chooseFolder = new QPushButton(tr("Choose a Folder Instead"), this);
    m_dropSymbol = new QLabel(this);
    m_dropHint = new QLabel(tr("or drop a folder here"), this);
    for (QLabel* label : {m_title, m_message, m_dropHint}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter);
    }
    m_scanDisk->setDefault(true);
    m_scanDisk->setAutoDefault(false);
    m_chooseFolder->setAutoDefault(false);
    connect(m_scanDisk, &QPushButton::clicked, this, &WelcomeView::scanEntireDiskRequested);
    connect(m_chooseFolder, &QPushButton::clicked, this, &WelcomeView::scanFolderRequested);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(24);
    layout->addStretch(1);
    layout->addWidget(m_driveSymbol, 0, Qt::AlignHCenter);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);
    layout->addWidget(m_scanDisk, 0, Qt::AlignHCenter);
    layout->addWidget(m_chooseFolder, 0, Qt::AlignHCenter);
    auto* hint = new QVBoxLayout;
    hint->setContentsMargins(0, 8, 0, 0); // a little extra room above the drop hint
    hint->setSpacing(8);
    hint->addWidget(m_dropSymbol, 0, Qt::AlignHCenter);
    hint->addWidget(m_dropHint, 0, Qt::AlignHCenter);
    layout->addLayout(hint);
    layout->addStretch(1);

    applyStyles();
}

std::optional<std::filesystem::path> WelcomeView::localPath(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost"))
        return std::nullopt;
    // The encoded form keeps the escapes of bytes that are not UTF-8; decoding them ourselves gives back
    // the name's exact bytes, where QUrl::toLocalFile would replace them.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty() || !bytes.startsWith('/'))
        return std::nullopt;
    return std::filesystem::path(bytes.toStdString());
}

void WelcomeView::paintEvent(QPaintEvent*)
{
    if (!m_targeted)
        return; // the drop zone is invisible until a drag hovers over it
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentColor(palette());
    // The zone lies 20 points inside the edges; its 3-point line lies just inside the zone's edge.
    const QRectF zone = QRectF(rect()).adjusted(20, 20, -20, -20);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(accent, 0.1));
    painter.drawRoundedRect(zone, 12, 12);
    QPen line(accent, 3, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    line.setDashPattern({10.0 / 3.0, 10.0 / 3.0}); // in units of the line's width: 10-point dashes and gaps
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(zone.adjusted(1.5, 1.5, -1.5, -1.5), 10.5, 10.5);
}

void WelcomeView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        applyStyles();
}

void WelcomeView::dragEnterEvent(QDragEnterEvent* event)
{
    if (fileUrls(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setTargeted(true);
}

void WelcomeView::dragMoveEvent(QDragMoveEvent* event)
{
    if (fileUrls(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void WelcomeView::dragLeaveEvent(QDragLeaveEvent* event)
{
    QWidget::dragLeaveEvent(event);
    setTargeted(false);
}

void WelcomeView::dropEvent(QDropEvent* event)
{
    setTargeted(false);
    const QList<QUrl> urls = fileUrls(event->mimeData());
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    // Accepted at once; only the first item counts, and only when it turns out to be a folder.
    event->acceptProposedAction();
    const std::filesystem::path path = *localPath(urls.first());
    QPointer<WelcomeView> self(this);
    QThreadPool::globalInstance()->start([self, path] {
        std::error_code error;
        if (!std::filesystem::is_directory(path, error))
            return;
        // Back to the main thread; the view may be gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, path] {
                if (self)
                    Q_EMIT self->folderDropped(path);
            },
            Qt::QueuedConnection);
    });
}

void WelcomeView::setTargeted(bool targeted)
{
    if (targeted == m_targeted)
        return;
    m_targeted = targeted;
    update();
}

void WelcomeView::applyStyles()
{
    const QFont base = font();
    const QColor accent = accentColor(palette());
    const QColor secondary = secondaryTextColor(palette());
    const qreal ratio = devicePixelRatioF();

    // The large symbol is 64 points on the scale of a 13-point body, like the text styles.
    const double bodyPixels =
        base.pixelSize() > 0 ? base.pixelSize() : base.pointSizeF() * logicalDpiY() / 72.0;
    const int driveSide = static_cast<int>(bodyPixels * 64.0 / 13.0 + 0.5);
    m_driveSymbol->setPixmap(drawnSymbol(Symbol::Drive, driveSide, accent, ratio));
    m_title->setFont(textStyleFont(TextStyle::LargeTitle, base));
    setTextColor(*m_message, secondary);

    const QFont headline = textStyleFont(TextStyle::Headline, base);
    m_scanDisk->setFont(headline);
    m_scanDisk->setIcon(buttonIcon(QStringLiteral("drive-harddisk"), Symbol::Drive,
                                   palette().color(QPalette::HighlightedText), ratio));
    // The prominent button: the accent colour, a large control, with 20 points of padding beside its label
    // and 10 above and below.
    QPalette prominent = m_scanDisk->palette();
    prominent.setColor(QPalette::Button, accent);
    prominent.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
    m_scanDisk->setPalette(prominent);
    const QFontMetrics headlineMetrics(headline);
    m_scanDisk->setIconSize(QSize(headlineMetrics.height(), headlineMetrics.height()));
    m_scanDisk->setMinimumSize(headlineMetrics.horizontalAdvance(m_scanDisk->text()) +
                                   headlineMetrics.height() + 8 + 2 * 20,
                               headlineMetrics.height() + 2 * 10);

    m_chooseFolder->setIcon(buttonIcon(QStringLiteral("folder-new"), Symbol::FolderPlus,
                                       palette().color(QPalette::ButtonText), ratio));

    const QFont title2 = textStyleFont(TextStyle::Title2, base);
    const int hintSide = QFontMetrics(title2).height();
    m_dropSymbol->setPixmap(drawnSymbol(Symbol::ArrowDownDocument, hintSide, secondary, ratio));
    m_dropHint->setFont(textStyleFont(TextStyle::Caption, base));
    setTextColor(*m_dropHint, secondary);
}

} // namespace brimvale
