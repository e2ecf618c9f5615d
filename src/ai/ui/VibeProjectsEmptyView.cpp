/*
 * Shows the placeholder of the projects layer: a symbol, a headline, a wrapped caption and a
 * button that asks for more project folders. The constructor builds the column, then setHasSearch
 * switches the symbol, texts and button between the no-projects form and the no-matches form.
 * heading and text read back what is shown. paintEvent fills a rounded card in the palette's Base
 * colour behind the child widgets.
 */
#include "ai/ui/VibeProjectsEmptyView.h"

#include "widgets/ProminentButton.h"
#include "widgets/SymbolImage.h"
#include "widgets/SystemImageLabel.h"
#include "widgets/TextStyle.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace brimvale {
namespace {

constexpr int symbolSize = 34;

} // namespace

VibeProjectsEmptyView::VibeProjectsEmptyView(std::function<void()> onAddProjectFolders, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(36, 36, 36, 36);
    column->setSpacing(14);
    // The label starts with the folder symbol; setHasSearch later replaces its pixmap at the
    // widget's device pixel ratio.
    m_symbol = symbolimage::symbolLabel(QStringLiteral("folder.badge.questionmark"), symbolSize,
                                        secondaryTextColor(palette()), this);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    m_heading = new QLabel(this);
    m_heading->setFont(textStyleFont(TextStyle::Headline, font()));
    column->addWidget(m_heading, 0, Qt::AlignHCenter);
    m_text = new QLabel(this);
    m_text->setFont(textStyleFont(TextStyle::Caption, font()));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setMaximumWidth(520);
    setTextColor(*m_text, secondaryTextColor(palette()));
    // Plain text format stops any markup-like characters in the texts from being read as rich
    // text.
    for (QLabel* label : {m_heading, m_text})
        label->setTextFormat(Qt::PlainText);
    // A wrapping label takes the width it is given: up to 520 px, centred.
    auto* centred = new QHBoxLayout;
    centred->addStretch(0);
    centred->addWidget(m_text, 1);
    centred->addStretch(0);
    column->addLayout(centred);

    QAction* choose = folderBadgePlusLabel(QStringLiteral("Choose Projects Folder"), this);
    m_button = new QPushButton(choose->icon(), choose->text(), this);
    makeProminent(*m_button);
    // The callback is moved into the lambda, and if it is null the button does nothing when
    // clicked.
    connect(m_button, &QPushButton::clicked, this, [onAddProjectFolders = std::move(onAddProjectFolders)] {
        if (onAddProjectFolders)
            onAddProjectFolders();
    });
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    // This must come last, because it touches the symbol, both labels and the button, so each of
    // them has to exist first.
    setHasSearch(false);
}

void VibeProjectsEmptyView::setHasSearch(bool hasSearch)
{
    const QString symbol =
        hasSearch ? QStringLiteral("magnifyingglass") : QStringLiteral("folder.badge.questionmark");
    m_symbol->setPixmap(
        symbolimage::cachedPixmap(symbol, symbolSize, secondaryTextColor(palette()), devicePixelRatioF()));
    // The symbol name is also used as the accessible name, so assistive tools can tell which form
    // is shown.
    m_symbol->setAccessibleName(symbol);
    m_heading->setText(hasSearch ? QStringLiteral("No matching projects")
                                 : QStringLiteral("No projects detected"));
    m_text->setText(hasSearch ? QStringLiteral("Try a project name, stack, tool, or marker.")
                              : QStringLiteral("Brimvale checks common Projects, Developer, Code, Sites, and "
                                               "Workspaces folders, plus project folders under Desktop and "
                                               "Documents when Brimvale can read them. Choose a folder to "
                                               "scan another location."));
    // Only the no-projects form offers the folder button; it stays hidden while a search is
    // active.
    m_button->setHidden(hasSearch);
}

QString VibeProjectsEmptyView::heading() const
{
    return m_heading->text();
}

QString VibeProjectsEmptyView::text() const
{
    return m_text->text();
}

void VibeProjectsEmptyView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    // The pen is off, so only the Base-coloured fill is drawn, with a 12-pixel radius on both
    // axes.
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

} // namespace brimvale
