/*
 * Shows one of three centred pages for when cleanup has nothing to list: a hint about missing
 * folder access with a retry button, an all-clean message with a rescan button, or an introduction
 * with two scan buttons and a box naming what is scanned. The constructor builds all three pages
 * up front and stacks them in one layout. setState then shows exactly one of them, checking
 * missing access first and whether a scan has run second. The buttons forward their clicks as
 * scanRequested or smartScanRequested. button() finds a button on the visible page by its title,
 * which makeButton stores as the object name.
 */
#include "cleanup/ui/CleanupEmptyView.h"

#include "cleanup/ui/CleanupLook.h"
#include "widgets/SymbolImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace brimvale {
namespace {

/// A box with rounded corners filled with `fill`, around a column of lines `spacing` apart.
class RoundedBox : public QWidget
{
public:
    // The column gets 16-point margins on every side, with `spacing` between its lines.
    RoundedBox(const QColor& fill, int spacing, QWidget* parent) : QWidget(parent), m_fill(fill)
    {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(16, 16, 16, 16);
        m_layout->setSpacing(spacing);
    }
    QVBoxLayout& lines() { return *m_layout; }

protected:
    // Only the rounded fill is painted, with no border; the child widgets draw on top of it.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, m_fill);
    }

private:
    QColor m_fill;
    QVBoxLayout* m_layout = nullptr;
};

// The symbol is 64 points scaled for the widget and rendered at its device pixel ratio. The page
// passed as parent supplies the scale, the window colour and that ratio.
QLabel* bigSymbol(const QString& name, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    const int side = scaledPoints(*parent, 64);
    // The tint, deep (or light) enough to stand out from the page.
    const QColor readable = readableIconColor(colour, parent->palette().color(QPalette::Window));
    label->setPixmap(symbolimage::cachedPixmap(name, side, readable, parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* title(const QString& text, QWidget* parent)
{
    auto* label = makeCleanupLabel(text, TextStyle::Title2, parent);
    // The font is set again at DemiBold, overriding the weight the Title2 style gives.
    label->setFont(textStyleFont(TextStyle::Title2, parent->font(), QFont::DemiBold));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* message(const QString& text, int maximumWidth, QWidget* parent)
{
    auto* label =
        makeCleanupLabel(text, TextStyle::Body, parent, secondaryTextColor(parent->palette()), true);
    label->setAlignment(Qt::AlignCenter);
    // A wrapped label takes the width it is given, so give it the text's own width up to the limit.
    label->setFixedWidth(std::min(maximumWidth, QFontMetrics(label->font()).horizontalAdvance(text) + 8));
    // The minimum height is the wrapped text's height at the fixed width, so the layout cannot
    // squeeze lines away. Example: text 500 wide with a limit of 360 gets width 360 and wraps.
    label->setMinimumHeight(label->heightForWidth(label->width()));
    return label;
}

/// A button of a title and a symbol; `padded` gives its label 16 points left and right, 8 above and below.
QPushButton* makeButton(const QString& text, const QString& symbol, bool prominent, bool padded,
                        QWidget* parent)
{
    auto* made = new QPushButton(text, parent);
    // The object name is the translated title, which is what button() looks up, so a caller must
    // pass the same translated text.
    made->setObjectName(text);
    made->setAutoDefault(false);
    if (prominent)
        makeProminent(*made);
    made->setIcon(symbolimage::icon(symbol, 16, made->palette().color(QPalette::ButtonText)));
    if (padded) {
        const QFontMetrics metrics(made->font());
        // The width adds 16 for the icon, 6 between icon and text, and 16 on each side; the height
        // adds 8 above and below. Example: text 100 wide gives a minimum width of 154.
        made->setMinimumSize(metrics.horizontalAdvance(text) + 16 + 6 + 2 * 16, metrics.height() + 2 * 8);
    }
    return made;
}

// The leading stretch, together with the one each page adds after its last line, centres the
// page's content vertically. The layout is returned through `layout` for filling.
QWidget* column(QWidget* parent, int spacing, QVBoxLayout*& layout)
{
    auto* page = new QWidget(parent);
    layout = new QVBoxLayout(page);
    layout->setSpacing(spacing);
    layout->addStretch(1);
    return page;
}

/// Two buttons side by side, `spacing` apart, centred in the row and vertically.
QHBoxLayout* centredRow(int spacing, QWidget* first, QWidget* second)
{
    // The equal stretches on both sides keep the pair centred however wide the row gets.
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    row->addStretch(1);
    row->addWidget(first, 0, Qt::AlignVCenter);
    row->addWidget(second, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return row;
}

void addCentred(QVBoxLayout& layout, QWidget* widget)
{
    layout.addWidget(widget, 0, Qt::AlignHCenter);
}

} // namespace

CleanupEmptyView::CleanupEmptyView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The pages are stored by State value, which setState and button() use as indices 0 to 2.
    m_pages[static_cast<int>(State::noAccess)] = makeNoAccess();
    m_pages[static_cast<int>(State::clean)] = makeClean();
    m_pages[static_cast<int>(State::intro)] = makeIntro();
    for (QWidget* page : m_pages)
        layout->addWidget(page);
    // Until told otherwise, the view shows the intro page.
    setState(false, false);
}

void CleanupEmptyView::setState(bool hasScanned, bool needsFullDiskAccess)
{
    // Missing access wins over having scanned: (true, true) shows the no-access page.
    m_state = needsFullDiskAccess ? State::noAccess : hasScanned ? State::clean : State::intro;
    for (int i = 0; i < 3; ++i)
        m_pages[i]->setVisible(i == static_cast<int>(m_state));
}

QPushButton* CleanupEmptyView::button(const QString& title) const
{
    // Only the visible page is searched, so a title found only on a hidden page gives nullptr.
    return m_pages[static_cast<int>(m_state)]->findChild<QPushButton*>(title);
}

QWidget* CleanupEmptyView::makeNoAccess()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = column(this, 24, layout);
    addCentred(*layout, bigSymbol(QStringLiteral("lock.shield"), systemOrange(), page));
    addCentred(*layout, title(tr("No Items Found"), page));
    addCentred(*layout,
               message(tr("System Cleanup couldn't read caches or logs. This usually means Brimvale can't "
                          "read your home folder: a sandbox hides it, or the folders' permissions shut "
                          "your user out."),
                       360, page));

    auto* help = new RoundedBox(withOpacity(systemOrange(), 0.08), 6, page);
    help->lines().addWidget(
        makeCleanupLabel(tr("If Brimvale runs in a sandbox (Flatpak or Snap):"), TextStyle::Caption, help));
    // Item 0 is the heading that was just added; its font is given Medium weight.
    help->lines().itemAt(0)->widget()->setFont(textStyleFont(TextStyle::Caption, font(), QFont::Medium));
    for (const QString& line : {tr("• Allow it to read your home folder, then restart Brimvale"),
                                tr("• Or quit and reopen the app after granting access")})
        help->lines().addWidget(
            makeCleanupLabel(line, TextStyle::Caption, help, secondaryTextColor(palette())));
    addCentred(*layout, help);

    // No settings button: this system has no pane that grants folder access, and a button that does
    // nothing would only mislead.
    auto* retry = makeButton(tr("Try Again"), QStringLiteral("arrow.clockwise"), true, false, page);
    connect(retry, &QPushButton::clicked, this, &CleanupEmptyView::scanRequested);
    // A single button is centred between two stretches, without the two-button helper.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(retry, 0, Qt::AlignVCenter);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    return page;
}

QWidget* CleanupEmptyView::makeClean()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = column(this, 24, layout);
    addCentred(*layout, bigSymbol(QStringLiteral("sparkles"), systemGreen(), page));
    addCentred(*layout, title(tr("Your System is Clean!"), page));
    addCentred(*layout, message(tr("No cleanable files were found."), 400, page));
    auto* again = makeButton(tr("Scan Again"), QStringLiteral("arrow.clockwise"), false, true, page);
    connect(again, &QPushButton::clicked, this, &CleanupEmptyView::scanRequested);
    addCentred(*layout, again);
    layout->addStretch(1);
    return page;
}

QWidget* CleanupEmptyView::makeIntro()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = column(this, 24, layout);
    addCentred(*layout, bigSymbol(QStringLiteral("sparkles"), accentColor(palette()), page));
    addCentred(*layout, title(tr("System Cleanup"), page));
    addCentred(*layout,
               message(tr("Scan your system for caches, logs, and other cleanable files"), 300, page));

    auto* review = makeButton(tr("Review All Areas"), QStringLiteral("magnifyingglass"), false, true, page);
    auto* smart = makeButton(tr("Smart Scan"), QStringLiteral("wand.and.stars"), true, true, page);
    connect(review, &QPushButton::clicked, this, &CleanupEmptyView::scanRequested);
    connect(smart, &QPushButton::clicked, this, &CleanupEmptyView::smartScanRequested);
    layout->addLayout(centredRow(16, review, smart));
    auto* hint =
        makeCleanupLabel(tr("Review All Areas selects nothing. Smart Scan selects only re-creatable safe "
                            "items."),
                         TextStyle::Caption, page, secondaryTextColor(palette()));
    addCentred(*layout, hint);

    // What this build looks at on this system.
    auto* box = new RoundedBox(withOpacity(palette().color(QPalette::Base), 0.5), 8, page);
    auto* heading = makeCleanupLabel(tr("This will scan:"), TextStyle::Caption, box);
    heading->setFont(textStyleFont(TextStyle::Caption, font(), QFont::Medium));
    box->lines().addWidget(heading);
    // The list is fixed text shown as is; it is not built from the categories a scan uses.
    const std::pair<QString, QString> lines[] = {
        {tr("Browser and application caches"), QStringLiteral("globe")},
        {tr("Package manager caches"), QStringLiteral("shippingbox")},
        {tr("Log files"), QStringLiteral("doc.text")},
        {tr("Old downloads and screenshots"), QStringLiteral("arrow.down.circle")},
        {tr("Installer packages"), QStringLiteral("opticaldiscdrive")},
        {tr("Trash"), QStringLiteral("trash")},
    };
    const QColor secondary = secondaryTextColor(palette());
    // Each icon is as tall as a caption line, so icon and text line up in every row.
    const int side = QFontMetrics(textStyleFont(TextStyle::Caption, font())).height();
    for (const auto& [text, symbol] : lines) {
        auto* row = new QWidget(box);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        auto* icon = new QLabel(row);
        icon->setPixmap(symbolimage::cachedPixmap(symbol, side, secondary, devicePixelRatioF()));
        rowLayout->addWidget(icon);
        rowLayout->addWidget(makeCleanupLabel(text, TextStyle::Caption, row, secondary));
        rowLayout->addStretch(1);
        box->lines().addWidget(row);
    }
    addCentred(*layout, box);
    layout->addStretch(1);
    return page;
}

} // namespace brimvale
