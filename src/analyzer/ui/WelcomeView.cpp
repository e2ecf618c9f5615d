#include "analyzer/ui/WelcomeView.h"

#include "widgets/ProminentButton.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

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
    m_driveSymbol->setAccessibleName(QStringLiteral("externaldrive"));
    m_title = new QLabel(tr("Brimvale"), this);
    m_message = new QLabel(tr("Analyze your entire computer or inspect a specific folder"), this);
    m_scanDisk = new QPushButton(tr("Scan Entire Disk"), this);
    m_chooseFolder = new QPushButton(tr("Choose a Folder Instead"), this);
    m_dropSymbol = new QLabel(this);
    m_dropHint = new QLabel(tr("or drop a folder here"), this);
    m_notice = new QLabel(this);
    m_notice->setWordWrap(true); // across the whole view, centred: it wraps only when the window is narrow
    m_notice->setVisible(false);
    for (QLabel* label : {m_title, m_message, m_dropHint, m_notice}) {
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
    layout->addWidget(m_notice);
    layout->addStretch(1);

    applyStyles();
}

void WelcomeView::setNotice(const QString& notice)
{
    m_notice->setText(notice);
    m_notice->setAccessibleName(notice);
    m_notice->setVisible(!notice.isEmpty());
}

QString WelcomeView::notice() const
{
    return m_notice->text();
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
    // The zone lies 20 points inside the edges; its 3-point line lies just inside the zone's edge, and
    // stands out from the zone's tint.
    const QColor zoneFill =
        blendedOver(withOpacity(accentColor(palette()), 0.1), palette().color(QPalette::Window));
    const QRectF zone = QRectF(rect()).adjusted(20, 20, -20, -20);
    painter.setPen(Qt::NoPen);
    painter.setBrush(zoneFill);
    painter.drawRoundedRect(zone, 12, 12);
    QPen line(accentIconColor(palette(), zoneFill), 3, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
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
    const QColor accent = accentIconColor(palette(), palette().color(QPalette::Window));
    const QColor secondary = secondaryTextColor(palette());
    const qreal ratio = devicePixelRatioF();

    // The large symbol is 64 points on the scale of a 13-point body, like the text styles.
    const double bodyPixels =
        base.pixelSize() > 0 ? base.pixelSize() : base.pointSizeF() * logicalDpiY() / 72.0;
    const int driveSide = static_cast<int>(bodyPixels * 64.0 / 13.0 + 0.5);
    m_driveSymbol->setPixmap(symbolimage::pixmap(QStringLiteral("externaldrive"), driveSide, accent, ratio));
    m_title->setFont(textStyleFont(TextStyle::LargeTitle, base));
    setTextColor(*m_message, secondary);

    const QFont headline = textStyleFont(TextStyle::Headline, base);
    m_scanDisk->setFont(headline);
    m_scanDisk->setIcon(
        symbolimage::icon(QStringLiteral("internaldrive"), 32, palette().color(QPalette::HighlightedText)));
    // The prominent button: the accent colour, a large control, with 20 points of padding beside its label
    // and 10 above and below.
    makeProminent(*m_scanDisk);
    const QFontMetrics headlineMetrics(headline);
    m_scanDisk->setIconSize(QSize(headlineMetrics.height(), headlineMetrics.height()));
    m_scanDisk->setMinimumSize(headlineMetrics.horizontalAdvance(m_scanDisk->text()) +
                                   headlineMetrics.height() + 8 + 2 * 20,
                               headlineMetrics.height() + 2 * 10);

    m_chooseFolder->setIcon(
        symbolimage::icon(QStringLiteral("folder.badge.plus"), 32, palette().color(QPalette::ButtonText)));

    const QFont title2 = textStyleFont(TextStyle::Title2, base);
    const int hintSide = QFontMetrics(title2).height();
    m_dropSymbol->setPixmap(
        symbolimage::pixmap(QStringLiteral("arrow.down.doc"), hintSide, secondary, ratio));
    m_dropHint->setFont(textStyleFont(TextStyle::Caption, base));
    setTextColor(*m_dropHint, secondary);
    m_notice->setFont(textStyleFont(TextStyle::Callout, base));
    setTextColor(*m_notice, secondary);
}

} // namespace brimvale
