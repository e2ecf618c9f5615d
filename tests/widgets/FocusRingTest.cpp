#include "widgets/FocusRing.h"

#include "support/Keyboard.h"
#include "support/Palettes.h"
#include "support/Screenshot.h"
#include "support/ShownText.h"
#include "support/Wait.h"
#include "widgets/ProminentButton.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFocusFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>

namespace bv = brimvale;
namespace fs = std::filesystem;

namespace {

/// Whether some pixel of `image` along the horizontal line `y`, between `left` and `right`, has about
/// `colour`.
bool lineHolds(const QImage& image, int y, int left, int right, const QColor& colour)
{
    for (int x = std::max(0, left); x <= std::min(image.width() - 1, right); ++x) {
        const QColor seen = image.pixelColor(x, y);
        if (std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green()) +
                std::abs(seen.blue() - colour.blue()) <
            40)
            return true;
    }
    return false;
}

/// A window of the controls whose boundary tells where they are, on the window and on a card filled with
/// the field colour (as Settings' form): a box, a field and a picker on each; and a button.
struct Controls
{
    QWidget window;
    QList<QWidget*> controls;
    QPushButton* button = nullptr;

    Controls()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(12);
        auto* card = new QWidget(&window);
        card->setAutoFillBackground(true);
        QPalette cardPalette = card->palette();
        cardPalette.setColor(QPalette::Window, cardPalette.color(QPalette::Base));
        card->setPalette(cardPalette);
        for (QWidget* parent : {&window, card}) {
            auto* row = new QHBoxLayout;
            auto* box = new QCheckBox(QStringLiteral("Skip hidden files"), parent);
            auto* field = new QLineEdit(parent);
            auto* picker = new QComboBox(parent);
            picker->addItems({QStringLiteral("10 KB"), QStringLiteral("1 MB")});
            for (QWidget* control : std::initializer_list<QWidget*>{box, field, picker}) {
                row->addWidget(control);
                controls.append(control);
            }
            if (parent == card) {
                card->setLayout(row);
                layout->addWidget(card);
            } else {
                layout->addLayout(row);
            }
        }
        button = new QPushButton(QStringLiteral("Show Onboarding Again"), &window);
        layout->addWidget(button, 0, Qt::AlignLeft);
        window.resize(560, 180);
    }
};

QList<QFocusFrame*> shownFrames(const QWidget& window)
{
    QList<QFocusFrame*> shown;
    for (auto* frame : window.findChildren<QFocusFrame*>())
        if (frame->isVisible())
            shown.append(frame);
    return shown;
}

} // namespace

TEST(FocusRingStyle, AFilledButtonFocusedFromTheKeyboardHasARingOutsideItsFill)
{
    ASSERT_NE(qobject_cast<bv::FocusRingStyle*>(QApplication::style()), nullptr);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto* plain = new QPushButton(QStringLiteral("Cancel"), &window);
    auto* prominent = new QPushButton(QStringLiteral("Move to Trash"), &window);
    bv::makeProminent(*prominent);
    layout->addWidget(plain);
    layout->addWidget(prominent);
    ASSERT_TRUE(bv::test::activate(window));

    // A click gives the focus without a ring; Tab brings it.
    QTest::mouseClick(plain, Qt::LeftButton);
    EXPECT_TRUE(shownFrames(window).isEmpty());
    ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return widget == prominent; }, 4));
    QApplication::processEvents();
    ASSERT_EQ(shownFrames(window).size(), 1);
    auto* frame = shownFrames(window).front();
    const int outset = bv::FocusRingStyle::ringWidth + bv::FocusRingStyle::ringGap;
    EXPECT_EQ(frame->geometry(), prominent->geometry().adjusted(-outset, -outset, outset, outset));

    // The ring lies outside the button's fill, so it shows even though the fill is the highlight colour.
    bv::test::saveScreenshot(window, QStringLiteral("focus-prominent-button.png"));
    const QImage image = window.grab().toImage();
    const QColor highlight = window.palette().color(QPalette::Active, QPalette::Highlight);
    const QRect button = prominent->geometry();
    EXPECT_TRUE(lineHolds(image, button.top() - outset, button.left() + 8, button.right() - 8, highlight));
    EXPECT_TRUE(lineHolds(image, button.bottom() + outset, button.left() + 8, button.right() - 8, highlight));
    EXPECT_FALSE(lineHolds(image, button.top() - outset, plain->geometry().left() + 8,
                           plain->geometry().right() - 8, highlight));

    // The focus moving on takes the ring along; a click leaves none.
    bv::test::press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), plain);
    QApplication::processEvents();
    const auto frames = shownFrames(window);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0]->geometry(), plain->geometry().adjusted(-outset, -outset, outset, outset));
    QTest::mouseClick(prominent, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(shownFrames(window).isEmpty());

    // A button that goes while it has the ring (a toolbar made anew) takes the ring with it.
    ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return widget == plain; }, 4));
    QApplication::processEvents();
    ASSERT_EQ(shownFrames(window).size(), 1);
    delete plain;
    QApplication::processEvents();
    EXPECT_TRUE(shownFrames(window).isEmpty());
    window.repaint();
}

TEST(FocusRingStyle, TextFieldsFramedOrNotAndPickersShowTheRing)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* field = new QLineEdit(&window);
    // A search bar's field has no frame of its own to put the ring over.
    auto* search = new QLineEdit(&window);
    search->setFrame(false);
    auto* picker = new QComboBox(&window);
    picker->addItems({QStringLiteral("Any size"), QStringLiteral("1 MB")});
    layout->addWidget(field);
    layout->addWidget(search);
    layout->addWidget(picker);
    ASSERT_TRUE(bv::test::activate(window));
    const QColor highlight = window.palette().color(QPalette::Active, QPalette::Highlight);
    for (QWidget* control : std::initializer_list<QWidget*>{field, search, picker}) {
        ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return widget == control; }, 4));
        QApplication::processEvents();
        const QImage image = window.grab().toImage();
        const QRect rect = control->geometry();
        EXPECT_TRUE(lineHolds(image, rect.top() + 1, rect.left() + 8, rect.right() - 8, highlight))
            << control->metaObject()->className();
        EXPECT_TRUE(lineHolds(image, rect.bottom() - 1, rect.left() + 8, rect.right() - 8, highlight))
            << control->metaObject()->className();
    }
}

TEST(FocusRingStyle, AScrollingPageReachedWithTabShowsTheRingInsideItsEdge)
{
    // A page that scrolls takes Tab so that the arrows can scroll it; filling its window, a ring outside it
    // would be cut off, so it has one just inside its edge.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(QStringLiteral("Refresh"), &window);
    auto* page = new QScrollArea(&window);
    page->setFrameShape(QFrame::NoFrame);
    auto* text = new QLabel(QStringLiteral("Line\n").repeated(80));
    page->setWidget(text);
    layout->addWidget(button);
    layout->addWidget(page, 1);
    window.resize(400, 300);
    ASSERT_TRUE(bv::test::activate(window));

    ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return widget == page; }, 4));
    QApplication::processEvents();
    ASSERT_EQ(shownFrames(window).size(), 1);
    EXPECT_EQ(shownFrames(window).front()->geometry(), page->geometry());
    const QImage image = window.grab().toImage();
    const QColor highlight = window.palette().color(QPalette::Active, QPalette::Highlight);
    const QRect rect = page->geometry();
    EXPECT_TRUE(lineHolds(image, rect.top() + 1, rect.left() + 8, rect.right() - 8, highlight));
    EXPECT_TRUE(lineHolds(image, rect.bottom() - 1, rect.left() + 8, rect.right() - 8, highlight));

    // A click into the page brings no ring; the button's ring stays outside the button.
    QTest::mouseClick(page->viewport(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(shownFrames(window).isEmpty());
    ASSERT_TRUE(bv::test::tabUntil([&](QWidget* widget) { return widget == button; }, 4));
    QApplication::processEvents();
    ASSERT_EQ(shownFrames(window).size(), 1);
    const int outset = bv::FocusRingStyle::ringWidth + bv::FocusRingStyle::ringGap;
    EXPECT_EQ(shownFrames(window).front()->geometry(),
              button->geometry().adjusted(-outset, -outset, outset, outset));
}

TEST(FocusRingStyle, TheRingComesBackAfterAMenuOrADialogClosedFromTheKeyboard)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* first = new QPushButton(QStringLiteral("Auto-Select"), &window);
    auto* second = new QPushButton(QStringLiteral("Review"), &window);
    layout->addWidget(first);
    layout->addWidget(second);
    ASSERT_TRUE(bv::test::activate(window));

    // A closing menu gives the focus back as "popup", a closing dialog as "active window". After the
    // keyboard (Return on a menu item, Escape on a sheet) the ring comes back with it; after the pointer
    // (a click on the item) it does not.
    for (const Qt::FocusReason reason : {Qt::PopupFocusReason, Qt::ActiveWindowFocusReason}) {
        second->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(second, Qt::Key_Down); // the arrows and Return in the menu or sheet
        first->setFocus(reason);
        QApplication::processEvents();
        EXPECT_EQ(shownFrames(window).size(), 1) << "no ring after the keyboard, reason " << reason;

        QTest::mouseClick(second, Qt::LeftButton);
        first->setFocus(reason);
        QApplication::processEvents();
        EXPECT_TRUE(shownFrames(window).isEmpty()) << "a ring after the pointer, reason " << reason;
    }
}

TEST(FocusRingStyle, AWindowThatOpensShowsTheRingOnItsFirstControlOnce)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* first = new QPushButton(QStringLiteral("Scan Folder"), &window);
    auto* second = new QPushButton(QStringLiteral("Cancel"), &window);
    layout->addWidget(first);
    layout->addWidget(second);
    // However it was opened, the window says at once where the keyboard is.
    ASSERT_TRUE(bv::test::activate(window));
    ASSERT_EQ(QApplication::focusWidget(), first);
    QApplication::processEvents();
    ASSERT_EQ(shownFrames(window).size(), 1);
    EXPECT_EQ(shownFrames(window).front()->widget(), first);

    // Only when it opens: coming back to the window after the pointer was used brings none.
    QTest::mouseClick(first, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(shownFrames(window).isEmpty());
    QWidget other;
    ASSERT_TRUE(bv::test::activate(other));
    ASSERT_TRUE(bv::test::activate(window));
    QApplication::processEvents();
    EXPECT_TRUE(shownFrames(window).isEmpty());
}

TEST(FocusRingStyle, FusionBehindAnotherProxyIsDrawnAsFusionChosenDirectly)
{
    // A desktop theme tool hands the application the style the user chose wrapped in a proxy of its own;
    // Fusion reached through it gets the same readable boundaries and ring as Fusion chosen directly, in
    // the light palette and in the dark one such a tool sets.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QImage direct;
        for (const bool behindProxy : {false, true}) {
            QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
            bv::test::ScopedStyle style(behindProxy ? bv::test::themeToolProxy(fusion) : fusion);
            std::optional<bv::test::ScopedPalette> palette;
            if (dark)
                palette.emplace(bv::test::darkPalette());
            Controls controls;
            ASSERT_TRUE(bv::test::activate(controls.window));
            bv::test::LowestContrast lowest;
            const QStringList faint = bv::test::contrastProblems(controls.window, &lowest);
            EXPECT_TRUE(faint.isEmpty()) << faint.join('\n').toStdString();
            EXPECT_GE(lowest.boundary, bv::readableGraphicContrast) << lowest.boundaryName.toStdString();
            EXPECT_LE(lowest.boundary, 20) << "the boxes, fields and pickers were measured";
            EXPECT_GE(lowest.ring, bv::readableGraphicContrast) << lowest.ringName.toStdString();
            EXPECT_LE(lowest.ring, 20) << "the rings were measured";
            // The box focused, whose outline Fusion draws in the accent: as with Fusion chosen directly.
            controls.controls.front()->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            const QImage shot = controls.window.grab().toImage();
            if (!behindProxy)
                direct = shot;
            else
                EXPECT_EQ(shot, direct) << "Fusion behind a proxy drawn otherwise than Fusion itself";
        }
    }
}

TEST(FocusRingStyle, AStyleWhoseEdgesFadeGetsABoundaryOnEverySide)
{
    // The Windows style draws the bottom and right edges of boxes, fields and pickers, and the top and left
    // of buttons, in fixed light shades, which vanish on a light window: they get our own boundary over
    // them, directly and behind a desktop theme tool's proxy alike.
    for (const bool behindProxy : {false, true}) {
        for (const bool dark : {false, true}) {
            const std::string name =
                std::string(behindProxy ? "behind a proxy, " : "") + (dark ? "dark" : "light");
            SCOPED_TRACE(name);
            QStyle* windows = QStyleFactory::create(QStringLiteral("Windows"));
            ASSERT_NE(windows, nullptr);
            bv::test::ScopedStyle style(behindProxy ? bv::test::themeToolProxy(windows) : windows);
            std::optional<bv::test::ScopedPalette> palette;
            if (dark)
                palette.emplace(bv::test::darkPalette());
            Controls controls;
            ASSERT_TRUE(bv::test::activate(controls.window));
            if (!behindProxy)
                bv::test::saveScreenshot(controls.window,
                                         dark ? QStringLiteral("controls-windows-style-dark.png")
                                              : QStringLiteral("controls-windows-style.png"));
            bv::test::LowestContrast lowest;
            const QStringList faint = bv::test::contrastProblems(controls.window, &lowest);
            EXPECT_TRUE(faint.isEmpty()) << faint.join('\n').toStdString();
            EXPECT_GE(lowest.boundary, bv::readableGraphicContrast) << lowest.boundaryName.toStdString();
            EXPECT_LE(lowest.boundary, 20) << "the boxes, fields and pickers were measured";
            const double button = bv::test::boundaryContrastOf(*controls.button);
            EXPECT_GE(button, bv::readableGraphicContrast) << "the button's boundary";
            std::cout << "Windows style, " << name << ": boundary " << lowest.boundary << " ("
                      << lowest.boundaryName.toStdString() << "), button " << button << "\n";
        }
    }
}

TEST(FocusRingStyle, ABoundaryIsJudgedInTheColoursItIsDrawnIn)
{
    // A palette may give an inactive window other shades than an active one. A box drawn first in an
    // inactive window, whose shades make the Windows style's edges strong, must not spare the box of the
    // active window, whose light edges vanish on white, its own boundary.
    QStyle* windows = QStyleFactory::create(QStringLiteral("Windows"));
    ASSERT_NE(windows, nullptr);
    bv::FocusRingStyle style(windows);
    QPalette palette = windows->standardPalette();
    for (const auto role : {QPalette::Light, QPalette::Midlight, QPalette::Dark, QPalette::Shadow})
        palette.setColor(QPalette::Inactive, role, Qt::black);
    const int side = style.pixelMetric(QStyle::PM_IndicatorWidth);
    const auto bottomEdge = [&](QPalette::ColorGroup group) {
        QImage image(side + 8, side + 8, QImage::Format_RGB32);
        image.fill(palette.color(group, QPalette::Window));
        QPainter painter(&image);
        QStyleOptionButton option;
        option.rect = QRect(4, 4, side, side);
        option.palette = palette;
        option.palette.setCurrentColorGroup(group);
        option.state = QStyle::State_Enabled | QStyle::State_Off |
                       (group == QPalette::Active ? QStyle::State_Active : QStyle::State_None);
        style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
        painter.end();
        return bv::contrastRatio(image.pixelColor(option.rect.center().x(), option.rect.bottom()),
                                 palette.color(group, QPalette::Window));
    };
    for (const auto group : {QPalette::Inactive, QPalette::Active}) {
        SCOPED_TRACE(group == QPalette::Active ? "active" : "inactive");
        EXPECT_GE(bottomEdge(group), bv::readableGraphicContrast);
    }
}
