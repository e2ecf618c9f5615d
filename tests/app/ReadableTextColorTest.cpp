// The coloured texts of every screen (badges, tags, status lines, links, the red toolbar item, the selected
// sidebar row), measured in a light and a dark palette. Most of them are painted by delegates and custom
// widgets, which the walk over the shown labels cannot read.

#include "cleanup/ui/CleanupListDelegate.h"
#include "cleanup/ui/SafetyBadge.h"
#include "duplicates/ui/DuplicateGroupDelegate.h"
#include "livewatch/ui/LiveWatchEventRow.h"
#include "widgets/ProminentButton.h"
#include "widgets/TextStyle.h"

#include <QApplication>
#include <QPalette>
#include <cmath>
#include <gtest/gtest.h>

namespace bv = brimvale;

namespace {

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
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Highlight, QColor(0x62, 0xa0, 0xea));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

struct Measured
{
    const char* text;
    QColor color;
    QColor background;
    QColor tint; ///< the hue the text keeps; invalid when it has none of its own
};

std::vector<Measured> coloredTexts(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    std::vector<Measured> texts{
        {"green status line \"1 item moved to Trash\"", bv::successTextColor(window), window,
         bv::systemGreen()},
        {"\"1 file missing or changed\"", bv::warningTextColor(window), window, bv::systemOrange()},
        {"\"Ready for Trash\" on a card", bv::successTextColor(base), base, bv::systemGreen()},
        {"\"Close tool to clean\" on a card", bv::warningTextColor(base), base, bv::systemOrange()},
        {"\"Review\" tag", bv::warningTextColor(base), base, bv::systemOrange()},
        {"\"Permanent deletion cannot be undone.\"", bv::destructiveTextColor(window), window,
         bv::systemRed()},
        {"toolbar \"Delete Selected\"", bv::destructiveTextColor(window), window, bv::systemRed()},
        {"\"Scan for Duplicates again\" link", bv::linkTextColor(palette, window), window,
         bv::accentColor(palette)},
        {"link on a card", bv::linkTextColor(palette, base), base, bv::accentColor(palette)},
        {"\"(4 MB wasted)\"", bv::DuplicateGroupDelegate::wastedColor(palette), base, bv::systemOrange()},
        {"cleanup item age", bv::CleanupListDelegate::ageWarningColor(palette), base, bv::systemOrange()},
        {"secondary text", bv::blendedOver(bv::secondaryTextColor(palette), window), window, {}},
        {"secondary text of rows",
         bv::blendedOver(bv::secondaryTextColor(palette, QPalette::Text), base),
         base,
         {}},
    };
    for (const auto level : {bv::SafetyLevel::safe, bv::SafetyLevel::caution, bv::SafetyLevel::risky}) {
        const auto look = bv::SafetyBadge::look(level, base);
        texts.push_back({"safety badge", look.text, look.fill, bv::SafetyBadge::colour(level)});
    }
    const QColor readableGreenBadge = bv::blendedOver(bv::withOpacity(bv::systemGreen(), 0.1), base);
    texts.push_back({"\"Readable\" badge", bv::successTextColor(readableGreenBadge), readableGreenBadge,
                     bv::systemGreen()});
    for (const auto tint : {bv::LiveWatchEventRow::Tint::orange, bv::LiveWatchEventRow::Tint::blue,
                            bv::LiveWatchEventRow::Tint::green}) {
        bv::LiveWatchEventRow row;
        row.tint = tint;
        texts.push_back({"growth event's change", row.textColor(palette), base, row.color()});
    }
    const auto [rapidFill, rapidText] = bv::LiveWatchEventRow::rapidGrowthBadgeColors(palette);
    texts.push_back({"\"Rapid growth\" badge", rapidText, rapidFill, bv::systemOrange()});
    const bv::ButtonLook selected = bv::prominentLook(palette);
    texts.push_back({"selected sidebar row and \"Current\" badge", selected.label, selected.fill, {}});
    return texts;
}

double hueDistance(const QColor& a, const QColor& b)
{
    const double distance = std::abs(a.toHsv().hueF() - b.toHsv().hueF()) * 360;
    return std::min(distance, 360 - distance);
}

} // namespace

TEST(ReadableTextColor, BadgesAndStatusTextsReadInLightAndDarkPalettes)
{
    const std::pair<const char*, QPalette> palettes[] = {{"light", QApplication::palette()},
                                                         {"light, bright accent", brightAccentPalette()},
                                                         {"dark", darkPalette()}};
    for (const auto& [name, palette] : palettes) {
        for (const Measured& text : coloredTexts(palette)) {
            EXPECT_GE(bv::contrastRatio(text.color, text.background), bv::readableTextContrast)
                << name << ": " << text.text << ", " << text.color.name().toStdString() << " on "
                << text.background.name().toStdString();
            if (text.tint.isValid()) {
                EXPECT_LT(hueDistance(text.color, text.tint), 8)
                    << name << ": " << text.text << " keeps its hue";
            }
        }
    }
}

TEST(ReadableTextColor, ChangesNoColourThatAlreadyReadsAndAllowsLessForLargeText)
{
    EXPECT_EQ(bv::readableTextColor(Qt::black, Qt::white), QColor(Qt::black));
    const QColor background(0xef, 0xef, 0xef);
    const QColor normal = bv::readableTextColor(bv::systemOrange(), background);
    const QColor large = bv::readableTextColor(bv::systemOrange(), background, true);
    EXPECT_GE(bv::contrastRatio(normal, background), bv::readableTextContrast);
    EXPECT_GE(bv::contrastRatio(large, background), bv::readableLargeTextContrast);
    EXPECT_LT(bv::contrastRatio(large, background), bv::readableTextContrast) << "no darker than it needs";
    // Half-transparent text is blended over its background first.
    const QColor faded = bv::readableTextColor(bv::withOpacity(Qt::black, 0.2), Qt::white);
    EXPECT_EQ(faded.alpha(), 255);
    EXPECT_GE(bv::contrastRatio(faded, Qt::white), bv::readableTextContrast);
}
