// The coloured texts of every screen (badges, tags, status lines, links, the red toolbar item, the selected
// sidebar row), measured in a light and a dark palette. Most of them are painted by delegates and custom
// widgets, in every palette the tests have. Small texts (captions, badges) need more than 4.5:1 in colour to
// read as 4.5:1 once anti-aliased, so they are measured as they render.

#include "app/SidebarView.h"
#include "cleanup/ui/CleanupListDelegate.h"
#include "cleanup/ui/SafetyBadge.h"
#include "duplicates/ui/DuplicateGroupDelegate.h"
#include "livewatch/ui/LiveWatchEventRow.h"
#include "support/Palettes.h"
#include "widgets/FocusRing.h"
#include "widgets/ProminentButton.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace bv = brimvale;

namespace {

// A fixed dark palette, so the dark case does not depend on the desktop's theme; its Base
// (0x1e1e1e) is darker than its Window (0x2b2b2b), so texts on cards and texts on the window are
// measured on different greys.
QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// A light desktop whose accent is a bright blue, under which white text does not read.
QPalette brightAccentPalette()
{
    // Starts from the application palette and changes only Highlight and HighlightedText, so any
    // failure under this palette comes from the accent alone.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Highlight, QColor(0x62, 0xa0, 0xea));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// One coloured text as a screen draws it: the colour the code under test picks, the fill behind
// it, and the hue it should keep.
struct Measured
{
    const char* text;
    QColor color;
    QColor background;
    QColor tint;        ///< the hue the text keeps; invalid when it has none of its own
    bool small = false; ///< drawn in a caption or badge size
};

// Builds the list by asking each painter for its colour in `palette`, the way its screen does,
// paired with the Window or Base fill that text sits on. Entries built with a Caption, Caption2,
// Footnote or Subheadline font are marked small.
std::vector<Measured> coloredTexts(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    const QFont body = QApplication::font();
    const QFont caption = bv::textStyleFont(bv::TextStyle::Caption, body);
    const QFont caption2 = bv::textStyleFont(bv::TextStyle::Caption2, body);
    std::vector<Measured> texts{
        {"green status line \"1 item moved to Trash\"", bv::successTextColor(window, caption), window,
         bv::systemGreen(), true},
        {"orange status line \"Brimvale blocked 1 item\"", bv::warningTextColor(window, caption), window,
         bv::systemOrange(), true},
        {"\"1 file missing or changed\"", bv::warningTextColor(window), window, bv::systemOrange()},
        {"\"Ready for Trash\" on a card", bv::successTextColor(base, caption2), base, bv::systemGreen(),
         true},
        {"\"Close tool to clean\" on a card", bv::warningTextColor(base, caption2), base, bv::systemOrange(),
         true},
        {"\"Running \u2014 cleanup locked\"", bv::successTextColor(base, caption2), base, bv::systemGreen(),
         true},
        {"\"Review\" tag", bv::warningTextColor(base), base, bv::systemOrange()},
        {"\"Permanent deletion cannot be undone.\"", bv::destructiveTextColor(window, caption), window,
         bv::systemRed(), true},
        {"toolbar \"Delete Selected\"", bv::destructiveTextColor(window), window, bv::systemRed()},
        {"\"Scan for Duplicates again\" link", bv::linkTextColor(palette, window, caption), window,
         bv::accentColor(palette), true},
        {"link on a card", bv::linkTextColor(palette, base, caption), base, bv::accentColor(palette), true},
        {"\"(4 MB wasted)\"", bv::DuplicateGroupDelegate::wastedColor(palette), base, bv::systemOrange()},
        {"cleanup item age", bv::CleanupListDelegate::ageWarningColor(palette, caption2), base,
         bv::systemOrange(), true},
        {"secondary text", bv::blendedOver(bv::secondaryTextColor(palette), window), window, {}},
        {"secondary text of rows",
         bv::blendedOver(bv::secondaryTextColor(palette, QPalette::Text), base),
         base,
         {}},
    };
    // One badge per safety level; the badge's own fill is the background, not Base, since the
    // label sits on it.
    for (const auto level : {bv::SafetyLevel::safe, bv::SafetyLevel::caution, bv::SafetyLevel::risky}) {
        const auto look = bv::SafetyBadge::look(level, base, body);
        texts.push_back({"safety badge", look.text, look.fill, bv::SafetyBadge::colour(level), true});
    }
    // The "Readable" badge is green at 10% opacity composited over Base, so the text is measured
    // against the opaque colour that actually shows.
    const QColor readableGreenBadge = bv::blendedOver(bv::withOpacity(bv::systemGreen(), 0.1), base);
    texts.push_back(
        {"\"Readable\" badge",
         bv::successTextColor(readableGreenBadge, bv::textStyleFont(bv::TextStyle::Footnote, body)),
         readableGreenBadge, bv::systemGreen(), true});
    // Each tint gets a fresh row, and its own `color()` is the hue the change text must keep.
    for (const auto tint : {bv::LiveWatchEventRow::Tint::orange, bv::LiveWatchEventRow::Tint::blue,
                            bv::LiveWatchEventRow::Tint::green}) {
        bv::LiveWatchEventRow row;
        row.tint = tint;
        texts.push_back(
            {"growth event's change",
             row.textColor(palette, bv::textStyleFont(bv::TextStyle::Subheadline, body, QFont::DemiBold)),
             base, row.color(), true});
    }
    // The badge's text is measured on the badge's fill, both returned by the same call so they
    // stay paired.
    const auto [rapidFill, rapidText] = bv::LiveWatchEventRow::rapidGrowthBadgeColors(palette, caption2);
    texts.push_back({"\"Rapid growth\" badge", rapidText, rapidFill, bv::systemOrange(), true});
    // No tint is given, so only contrast is checked: the label of the prominent look may take any
    // hue.
    const bv::ButtonLook selected = bv::prominentLook(palette);
    texts.push_back({"selected sidebar row and \"Current\" badge", selected.label, selected.fill, {}});
    return texts;
}

// Angle between two hues in degrees, taking the short way round the colour wheel: hues at 350° and
// 10° differ by 340, and min(340, 20) gives 20.
double hueDistance(const QColor& a, const QColor& b)
{
    const double distance = std::abs(a.toHsv().hueF() - b.toHsv().hueF()) * 360;
    return std::min(distance, 360 - distance);
}

} // namespace

TEST(ReadableTextColor, BadgesAndStatusTextsReadInLightAndDarkPalettes)
{
    // The same texts are measured under the desktop palette, the bright-accent palette and the
    // fixed dark one.
    const std::pair<const char*, QPalette> palettes[] = {{"light", QApplication::palette()},
                                                         {"light, bright accent", brightAccentPalette()},
                                                         {"dark", darkPalette()}};
    for (const auto& [name, palette] : palettes) {
        for (const Measured& text : coloredTexts(palette)) {
            // Small text is first passed through `renderedSmallTextColor`, so it must clear the
            // threshold as it appears once drawn, not merely in its stated colour.
            const QColor shown =
                text.small ? bv::renderedSmallTextColor(text.color, text.background) : text.color;
            EXPECT_GE(bv::contrastRatio(shown, text.background), bv::readableTextContrast)
                << name << ": " << text.text << ", " << text.color.name().toStdString() << " on "
                << text.background.name().toStdString();
            // Texts with no hue of their own skip this; the rest may darken or lighten, but must
            // stay within 8° of their tint.
            if (text.tint.isValid()) {
                EXPECT_LT(hueDistance(text.color, text.tint), 8)
                    << name << ": " << text.text << " keeps its hue";
            }
        }
    }
}

namespace {

/// An icon or the mark of a state that a row or widget paints itself, where the walk over the shown
/// widgets cannot see it.
struct Mark
{
    const char* what;
    QColor color;
    QColor background;
};

// Marks are held to the lower graphic threshold, not the text one. Each is paired with the plain
// fill and, where the pointer can be over it, with the hovered fill too, since the hover tint
// lowers contrast.
std::vector<Mark> paintedMarks(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    // The sidebar sits on a window about 4% darker: `darker(104)` divides the value by 1.04, so a
    // Window value of 0x2b (43) becomes about 41.
    QPalette sidebar = palette;
    sidebar.setColor(QPalette::Window, window.darker(104));
    const QColor sidebarWindow = sidebar.color(QPalette::Window);
    // Hover is WindowText at 6% opacity over the sidebar; rows below use Text at 4% over Base.
    const QColor hoveredSidebar =
        bv::blendedOver(bv::withOpacity(palette.color(QPalette::WindowText), 0.06), sidebarWindow);
    const QColor hoveredRow = bv::blendedOver(bv::withOpacity(palette.color(QPalette::Text), 0.04), base);
    return {
        {"ticked cleanup row", bv::CleanupListDelegate::accentMarkColor(palette), base},
        {"ticked cleanup row under the pointer", bv::CleanupListDelegate::accentMarkColor(palette),
         hoveredRow},
        {"caution shield", bv::CleanupListDelegate::shieldColor(palette, bv::SafetyLevel::caution), base},
        {"risky shield", bv::CleanupListDelegate::shieldColor(palette, bv::SafetyLevel::risky), base},
        {"selected duplicate copy", bv::DuplicateGroupDelegate::selectedMarkColor(palette), base},
        {"duplicate reveal symbol", bv::DuplicateGroupDelegate::revealSymbolColor(palette), base},
        {"focus ring on the window", bv::focusRingColor(palette), window},
        {"focus ring on a field", bv::focusRingColor(palette), base},
        {"sidebar symbol", bv::SidebarView::symbolColor(sidebar), sidebarWindow},
        {"sidebar symbol under the pointer", bv::SidebarView::symbolColor(sidebar), hoveredSidebar},
        {"selected sidebar tab", bv::SidebarView::selectedRowFill(sidebar), sidebarWindow},
    };
}

} // namespace

// A fourth palette, the test support's dark theme, is added here, so marks are checked in one more
// palette than the texts.
TEST(ReadableTextColor, PaintedIconsAndStateMarksStandOutInEveryPalette)
{
    const std::pair<const char*, QPalette> palettes[] = {{"light", QApplication::palette()},
                                                         {"light, bright accent", brightAccentPalette()},
                                                         {"dark", darkPalette()},
                                                         {"dark theme", bv::test::darkPalette()}};
    for (const auto& [name, palette] : palettes) {
        for (const Mark& mark : paintedMarks(palette)) {
            EXPECT_GE(bv::contrastRatio(mark.color, mark.background), bv::readableGraphicContrast)
                << name << ": " << mark.what << ", " << mark.color.name().toStdString() << " on "
                << mark.background.name().toStdString();
        }
        // The selected tab's title still reads on its fill.
        QPalette sidebar = palette;
        // Rebuilt with the same darkening as in `paintedMarks`, so the fill measured here is the
        // one the marks were tested against.
        sidebar.setColor(QPalette::Window, palette.color(QPalette::Window).darker(104));
        // The selected tab needs both: its fill must stand out from the sidebar as a mark, and the
        // label on that fill must reach the label threshold.
        EXPECT_GE(
            bv::contrastRatio(bv::prominentLook(sidebar).label, bv::SidebarView::selectedRowFill(sidebar)),
            bv::readableLabelContrast)
            << name;
    }
}

TEST(ReadableTextColor, ChangesNoColourThatAlreadyReadsAndAllowsLessForLargeText)
{
    // A colour that already reads must come back unchanged, not pushed further toward the extreme.
    EXPECT_EQ(bv::readableTextColor(Qt::black, Qt::white), QColor(Qt::black));
    const QColor background(0xef, 0xef, 0xef);
    const QColor normal = bv::readableTextColor(bv::systemOrange(), background);
    // The third argument asks for the large-text threshold, which is lower than the normal one.
    const QColor large = bv::readableTextColor(bv::systemOrange(), background, true);
    EXPECT_GE(bv::contrastRatio(normal, background), bv::readableTextContrast);
    EXPECT_GE(bv::contrastRatio(large, background), bv::readableLargeTextContrast);
    // An upper bound, so the large-text colour is moved only as far as the lower threshold needs,
    // not as far as the normal one.
    EXPECT_LT(bv::contrastRatio(large, background), bv::readableTextContrast) << "no darker than it needs";
    // Half-transparent text is blended over its background first.
    const QColor faded = bv::readableTextColor(bv::withOpacity(Qt::black, 0.2), Qt::white);
    EXPECT_EQ(faded.alpha(), 255);
    EXPECT_GE(bv::contrastRatio(faded, Qt::white), bv::readableTextContrast);
}

namespace {

/// The greatest contrast any pixel of `image` keeps to `background`: what the eye gets of the text's colour.
double sampledContrast(const QImage& image, const QColor& background)
{
    // Starts at 1, the ratio of a colour to itself, so an image holding only background gives 1
    // and fails.
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, bv::contrastRatio(QColor(image.pixel(x, y)), background));
    }
    return best;
}

} // namespace

// Checks the font overload: below 16 px it must correct for rendering yet overshoot the threshold
// by less than 0.25; from 16 px on it must match the overload without a font.
TEST(ReadableTextColor, SmallTextReadsAsReadableOnScreenAndBodyTextKeepsItsColour)
{
    // White, a light grey and a pale orange card (orange at 15% over white), so tinted text is
    // also tried on a fill of nearly its own hue.
    const QColor backgrounds[] = {Qt::white, QColor(0xef, 0xef, 0xef),
                                  bv::blendedOver(bv::withOpacity(bv::systemOrange(), 0.15), Qt::white)};
    const QColor tints[] = {bv::systemOrange(), bv::systemGreen(), bv::systemRed()};
    for (const int pixels : {9, 10, 11, 12, 16}) {
        QFont font = QApplication::font();
        font.setPixelSize(pixels);
        // 16 px is the first size not counted as small; `isSmallText` must agree at every size
        // tried.
        const bool small = pixels < 16;
        EXPECT_EQ(bv::isSmallText(font), small) << pixels << " px";
        for (const QColor& background : backgrounds) {
            for (const QColor& tint : tints) {
                const QColor color = bv::readableTextColor(tint, background, font);
                const std::string what = std::to_string(pixels) + " px " + tint.name().toStdString() +
                                         " on " + background.name().toStdString();
                if (!small) {
                    // Body-size text keeps exactly the colour the plain overload gives, with no
                    // rendering correction.
                    EXPECT_EQ(color, bv::readableTextColor(tint, background)) << what;
                    continue;
                }
                const double contrast =
                    bv::contrastRatio(bv::renderedSmallTextColor(color, background), background);
                EXPECT_GE(contrast, bv::readableTextContrast) << what;
                EXPECT_LT(contrast, bv::readableTextContrast + 0.25) << what << ": no darker than it needs";
                // Drawn as it is on screen, the darkest pixel of its thin stems still stands out by 4.5:1.
                QImage image(160, pixels * 2, QImage::Format_RGB32);
                // Filled before drawing, so pixels the glyphs do not cover hold the background and
                // add nothing to the contrast.
                image.fill(background);
                QPainter painter(&image);
                painter.setFont(font);
                painter.setPen(color);
                painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Caution Safe"));
                // The painter is ended before the pixels are read.
                painter.end();
                // The darkest stem pixel must reach 4.5:1, which is the reason the computed colour
                // has to be stronger than its nominal contrast.
                EXPECT_GE(sampledContrast(image, background), bv::readableTextContrast) << what;
            }
        }
    }
    // On a dark background small text is lightened, in its hue.
    QFont caption = QApplication::font();
    // 9 px, the smallest size tried above, on the dark palette's Base colour.
    caption.setPixelSize(9);
    const QColor dark(0x1e, 0x1e, 0x1e);
    const QColor green = bv::readableTextColor(bv::systemGreen(), dark, caption);
    EXPECT_GE(bv::contrastRatio(bv::renderedSmallTextColor(green, dark), dark), bv::readableTextContrast);
    // On a dark fill the correction must raise lightness rather than lower it, and keep the hue
    // within the same 8° as the texts above.
    EXPECT_GT(green.lightness(), bv::systemGreen().lightness());
    EXPECT_LT(hueDistance(green, bv::systemGreen()), 8);
}
