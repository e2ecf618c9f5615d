/*
 * Builds one policy section as a rounded card with corner radius 8. A heading row holds the symbol
 * beside the title, and the content sits below it in the secondary text colour. The strings are
 * also kept in members for the accessors; the labels are built from them once and never updated.
 */
#include "settings/ui/PolicySection.h"

#include "widgets/SymbolImage.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace brimvale {

using namespace settingslook;

PolicySection::PolicySection(const QString& title, const QString& icon, const QString& content,
                             QWidget* parent)
    : Card(8, parent), m_title(title), m_icon(icon), m_content(content)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    const QFont headline = textFont(TextStyle::Headline);
    // The symbol's size is the headline font's line height, so it matches the title beside it.
    auto* symbol = new symbolimage::SymbolView(icon, QFontMetrics(headline).height(),
                                               palette().color(QPalette::WindowText));
    heading->addWidget(symbol);
    QLabel* titleLabel = label(title, TextStyle::Headline);
    titleLabel->setObjectName(QStringLiteral("title"));
    heading->addWidget(titleLabel, 1);
    layout->addLayout(heading);

    QLabel* contentLabel = label(content, TextStyle::Body);
    contentLabel->setObjectName(QStringLiteral("content"));
    setTextColor(*contentLabel, secondaryTextColor(contentLabel->palette()));
    contentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(contentLabel);
}

} // namespace brimvale
