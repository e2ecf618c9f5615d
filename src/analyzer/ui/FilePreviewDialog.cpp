/*
 * The preview window of one item. `showItem` fills in the name, size and date, shows the item's
 * icon at once, then runs `FilePreviewContent::load` on a worker thread and switches to the
 * picture or text page when the result arrives. A request counter drops the results of earlier
 * `showItem` calls, so only the latest item's content appears. Space closes the window, both on
 * the dialog and inside the text view. `contentShown` follows each load of the current request,
 * whether it gave content or failed.
 */
#include "analyzer/ui/FilePreviewDialog.h"

#include "analyzer/ui/FileListModel.h"
#include "base/ByteCountFormatter.h"
#include "base/Task.h"
#include "widgets/ScreenFit.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace brimvale {
namespace {

// Passed to `load`: a picture larger than 960 by 720 is decoded scaled down to fit inside this,
// keeping its aspect ratio.
constexpr QSize pictureBounds(960, 720);

} // namespace

FilePreviewDialog::FilePreviewDialog(QWidget* parent) : QDialog(parent)
{
    // Not modal: the window behind it keeps taking input while the preview is open.
    setModal(false);
    resize(720, 560);

    m_name = new QLabel(this);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(textStyleFont(TextStyle::Headline, font()));
    m_name->setWordWrap(true);
    m_details = new QLabel(this);
    m_details->setTextFormat(Qt::PlainText);
    QPalette secondary = m_details->palette();
    secondary.setColor(QPalette::WindowText, secondaryTextColor(palette()));
    m_details->setPalette(secondary);

    m_pages = new QStackedWidget(this);
    m_picture = new QLabel(m_pages);
    m_picture->setAlignment(Qt::AlignCenter);
    // An explicit minimum lets the layout shrink the label below its pixmap's size, so a large
    // picture does not force the window wider.
    m_picture->setMinimumSize(1, 1);
    m_text = new QPlainTextEdit(m_pages);
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Space typed in the text view reaches `eventFilter` before the view can page down with it.
    m_text->installEventFilter(this);
    m_icon = new QLabel(m_pages);
    m_icon->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(m_picture);
    m_pages->addWidget(m_text);
    m_pages->addWidget(m_icon);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_name);
    layout->addWidget(m_details);
    layout->addWidget(m_pages, 1);
    new ScreenFit(*this, ScreenFit::Limit::minimum, [this] { return minimumSizeHint(); });
}

void FilePreviewDialog::keyPressEvent(QKeyEvent* event)
{
    // Only a plain Space closes the window; with any modifier the key goes to the default dialog
    // handling.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool FilePreviewDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A read-only text view pages down on Space; here Space closes the preview, as it opened it.
    if (watched == m_text && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            close();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FilePreviewDialog::showItem(FileNodePtr item)
{
    m_node = std::move(item);
    const FileNodePtr& node = m_node;
    // Each call takes a new number that both callbacks capture. Example: A is shown as request 1,
    // then B as request 2. A's result then arrives carrying 1, which no longer equals 2, so it is
    // dropped.
    const std::uint64_t request = ++m_request;
    setWindowTitle(node->name());
    m_name->setText(node->name());
    QString details = formatByteCount(node->size());
    if (const auto modified = node->modifiedAt())
        details += QStringLiteral(" — ") + QLocale().toString(modified->toLocalTime(), QLocale::ShortFormat);
    m_details->setText(details);
    // The icon covers the time until the load ends, so the previous item's picture or text is not
    // left showing.
    showIcon();
    show();
    raise();
    activateWindow();

    // The path is copied into the worker's lambda, so it does not read `m_node`, which a later
    // `showItem` replaces on the main thread.
    const std::filesystem::path path = node->url();
    Task::run(
        this, [path](std::stop_token) { return FilePreviewContent::load(path, pictureBounds); },
        [this, request](FilePreviewContent content) {
            if (request == m_request)
                showContent(content);
        },
        [this, request](std::exception_ptr) {
            // A file that cannot be read keeps its icon.
            if (request == m_request)
                Q_EMIT contentShown();
        });
}

void FilePreviewDialog::showIcon()
{
    m_shownKind = FilePreviewContent::Kind::other;
    // A null node falls back to the plain document symbol.
    const QString symbol = m_node ? FileListModel::symbolFor(*m_node) : QStringLiteral("doc.text");
    const QColor window = palette().color(QPalette::Window);
    // Folders get the accent color; every other symbol gets the secondary text color.
    const QColor color = symbol == QLatin1String("folder.fill") ? accentIconColor(palette(), window)
                                                                : secondaryTextColor(palette());
    m_icon->setPixmap(symbolimage::pixmap(symbol, 128, color, devicePixelRatioF()));
    m_pages->setCurrentWidget(m_icon);
}

void FilePreviewDialog::showContent(const FilePreviewContent& content)
{
    switch (content.kind) {
    case FilePreviewContent::Kind::image: {
        QPixmap picture = QPixmap::fromImage(content.image);
        // The picture is scaled again to fit the page's current size, but never enlarged. Example:
        // 960×720 on a 480×400 page becomes 480×360.
        const QSize room = m_pages->size();
        if (picture.width() > room.width() || picture.height() > room.height())
            picture = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_picture->setPixmap(picture);
        m_pages->setCurrentWidget(m_picture);
        break;
    }
    case FilePreviewContent::Kind::text:
        // Truncated text ends with an added line holding an ellipsis.
        m_text->setPlainText(content.truncated ? content.text + QStringLiteral("\n…") : content.text);
        m_pages->setCurrentWidget(m_text);
        break;
    case FilePreviewContent::Kind::other:
        showIcon();
        break;
    }
    m_shownKind = content.kind;
    Q_EMIT contentShown();
}

} // namespace brimvale
