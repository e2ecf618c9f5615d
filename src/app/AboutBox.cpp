/*
 * Builds the About box as a window-modal message box owned by `parent`, or brings forward the one
 * already open, found by its object name among the parent's direct children. The version comes
 * from the application, falling back to the build's constant. The title label gets a bold title
 * font and the icon is drawn at 64 in the accent colour. The box is fitted to its title before it
 * opens.
 */
#include "app/AboutBox.h"

#include "widgets/SymbolImage.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace brimvale {

QMessageBox* showAboutBox(QWidget* parent)
{
    const QString name = QStringLiteral("aboutBox");
    // The object name set below is what a second request matches; only direct children count, so a
    // box with that name under another widget is not found.
    if (auto* open = parent->findChild<QMessageBox*>(name, Qt::FindDirectChildrenOnly)) {
        open->raise();
        open->activateWindow();
        return open;
    }
    // The version the program was started with; a build that did not set one (a test) has its own.
    QString version = QApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(BRIMVALE_VERSION);

    auto* box = new QMessageBox(parent);
    box->setObjectName(name);
    // Deleted once closed, so the next request no longer finds it and builds a new box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(QApplication::translate("AboutBox", "About Brimvale"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Brimvale"));
    box->setInformativeText(
        QApplication::translate("AboutBox",
                                "Version %1\n\n"
                                "Shows where your disk space goes and helps you reclaim it without "
                                "losing anything that matters: disk scans, duplicate files, system "
                                "cleanup, AI coding tool health, verified project archives and a "
                                "live disk watch, with a history of every cleanup. What it reads "
                                "stays on this computer.")
            .arg(version));
    // The name stands out as a title; the text under it wraps at the box's width.
    if (auto* title = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        title->setFont(textStyleFont(TextStyle::Title2, title->font(), QFont::Bold));
    const int side = 64;
    box->setIconPixmap(symbolimage::pixmap(
        QStringLiteral("externaldrive"), side,
        accentIconColor(box->palette(), box->palette().color(QPalette::Window)), box->devicePixelRatioF()));
    QPushButton* ok = box->addButton(QMessageBox::Ok);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    fitAlertToTitle(*box);
    // open() shows the box without blocking, so the caller gets the box while it is on screen.
    box->open();
    return box;
}

} // namespace brimvale
