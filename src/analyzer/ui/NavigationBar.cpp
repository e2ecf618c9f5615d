/*
 * Builds the bar's row of widgets once, wires Home, Back and Clear to the view model, and
 * refreshes every label and button from the model whenever its navigation stack, scan result or
 * deletion marks change. All reading of the model happens in update(), which the constructor also
 * calls once so the bar is right before any signal arrives.
 */
#include "analyzer/ui/NavigationBar.h"

#include "analyzer/ui/DiskScannerViewModel.h"
#include "base/ByteCountFormatter.h"
#include "widgets/ElidedLabel.h"
#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QToolButton>

namespace brimvale {

namespace {

/// The symbol in the button's text colour, and disabled in its disabled text colour: the style would
/// derive the disabled one from the window colour, which leaves a light symbol on a dark window as it was.
QIcon navigationIcon(const QString& symbol, const QPalette& palette)
{
    // The normal state uses the active text colour; the disabled pixmaps are added at ratios 1 and
    // 2 so both standard and double-density screens find one in the disabled colour.
    QIcon icon = symbolimage::icon(symbol, 16, palette.color(QPalette::Active, QPalette::ButtonText));
    const QColor disabled = palette.color(QPalette::Disabled, QPalette::ButtonText);
    for (const qreal ratio : {1.0, 2.0})
        icon.addPixmap(symbolimage::pixmap(symbol, 16, disabled, ratio), QIcon::Disabled);
    return icon;
}

QToolButton* symbolButton(const QString& symbol, const QString& toolTip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    // The colours are fixed from the parent's palette at the moment the button is made.
    button->setIcon(navigationIcon(symbol, parent->palette()));
    button->setToolTip(toolTip);
    // The button shows only a symbol, so the tooltip text doubles as its accessible name.
    button->setAccessibleName(toolTip);
    button->setAutoRaise(false);
    return button;
}

} // namespace

NavigationBar::NavigationBar(DiskScannerViewModel* viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    // Filling with the Base role gives the bar the background of content views rather than of the
    // window.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);

    m_home = symbolButton(QStringLiteral("house"), QStringLiteral("Home"), this);
    m_back = symbolButton(QStringLiteral("chevron.left"), QStringLiteral("Back"), this);
    m_title = new ElidedLabel(QString(), this);
    m_title->setFont(textStyleFont(TextStyle::Headline, font()));
    m_size = new QLabel(this);
    m_size->setTextFormat(Qt::PlainText);
    // One palette with the secondary text colour is built here and shared by the size and
    // selection labels.
    QPalette secondary = m_size->palette();
    secondary.setColor(QPalette::WindowText, secondaryTextColor(palette()));
    m_size->setPalette(secondary);
    m_selection = new QLabel(this);
    m_selection->setTextFormat(Qt::PlainText);
    m_selection->setPalette(secondary);
    m_clear = new QPushButton(QStringLiteral("Clear"), this);

    row->addWidget(m_home);
    row->addWidget(m_back);
    row->addStretch(1);
    row->addWidget(m_title);
    row->addWidget(m_size);
    row->addStretch(1);
    row->addWidget(m_selection);
    row->addWidget(m_clear);

    // Each click only asks the model; the bar changes when the model's signals call update().
    connect(m_home, &QToolButton::clicked, this, [this] { m_viewModel->navigateToRoot(); });
    connect(m_back, &QToolButton::clicked, this, [this] { m_viewModel->navigateBack(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_viewModel->setSelectedForDeletion({}); });
    connect(viewModel, &DiskScannerViewModel::navigationStackChanged, this, &NavigationBar::update);
    connect(viewModel, &DiskScannerViewModel::scanResultChanged, this, &NavigationBar::update);
    connect(viewModel, &DiskScannerViewModel::selectedForDeletionChanged, this, &NavigationBar::update);
    // Sets the first state before any model signal has fired.
    update();
}

void NavigationBar::update()
{
    // Home and Back share one rule: an empty stack means the root is shown and there is nothing to
    // go back to.
    const bool atRoot = m_viewModel->navigationStack().empty();
    m_home->setEnabled(!atRoot);
    m_back->setEnabled(!atRoot);

    const auto current = m_viewModel->currentNode();
    // With no current node the title and size are hidden; their previous text is left in place.
    m_title->setVisible(current != nullptr);
    m_size->setVisible(current != nullptr);
    if (current) {
        m_title->setText(current->name());
        m_size->setText(QStringLiteral("(") + formatByteCount(current->size()) + QStringLiteral(")"));
    }

    const auto marked = m_viewModel->selectedForDeletion().size();
    m_selection->setVisible(marked > 0);
    m_clear->setVisible(marked > 0);
    // The text is set even while hidden; 3 marks give "3 selected", and larger counts get the
    // locale's grouping, such as "1,200 selected" in an English locale.
    m_selection->setText(QLocale().toString(static_cast<qlonglong>(marked)) + QStringLiteral(" selected"));
}

} // namespace brimvale
