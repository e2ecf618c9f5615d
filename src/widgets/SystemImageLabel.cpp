/*
 * Makes toolbar actions that pair a title with a 16-pixel symbol icon in the application's
 * button-text colour; the folder helper only fixes the symbol name.
 */
#include "widgets/SystemImageLabel.h"

#include "widgets/SymbolImage.h"

#include <QAction>
#include <QGuiApplication>
#include <QPalette>

namespace brimvale {

QAction* makeSystemImageLabel(const QString& title, const QString& symbol, QObject* parent)
{
    auto* action = new QAction(title, parent);
    // The colour is read once, when the action is made.
    action->setIcon(symbolimage::icon(symbol, 16, QGuiApplication::palette().color(QPalette::ButtonText)));
    action->setIconText(title);
    return action;
}

QAction* folderBadgePlusLabel(const QString& title, QObject* parent)
{
    return makeSystemImageLabel(title, QStringLiteral("folder.badge.plus"), parent);
}

} // namespace brimvale
