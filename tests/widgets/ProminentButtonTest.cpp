#include "widgets/ProminentButton.h"

#include "widgets/TextStyle.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <gtest/gtest.h>

using brimvale::contrastRatio;
using brimvale::ProminentButton;

namespace {

/// The fill of a rendered button (the colour beside its label, inside its rounded corners) and the label's
/// strongest contrast against it.
struct Rendered
{
    QColor fill;
    double labelContrast = 0;
};

Rendered render(QPushButton& button)
{
    const QImage image = button.grab().toImage();
    Rendered rendered;
    rendered.fill = image.pixelColor(4, image.height() / 2);
    for (int y = 4; y < image.height() - 4; ++y)
        for (int x = 4; x < image.width() - 4; ++x)
            rendered.labelContrast =
                std::max(rendered.labelContrast, contrastRatio(image.pixelColor(x, y), rendered.fill));
    return rendered;
}

} // namespace

TEST(ProminentButton, ContrastRatioFollowsTheGuidelines)
{
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::white, Qt::black), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(QColor(40, 167, 69), QColor(40, 167, 69)), 1.0);
    EXPECT_NEAR(contrastRatio(QColor(118, 118, 118), Qt::white), 4.54, 0.01);
}

TEST(ProminentButton, DisabledKeepsItsLabelAndSizeAndStaysLegible)
{
    // The clean-up bar's two tints, and the accent, on a light and on a dark window.
    for (const QColor& background : {QColor(239, 239, 239), QColor(42, 42, 46)}) {
        for (const QColor& tint : {brimvale::systemGreen(), brimvale::systemRed(), QColor(48, 140, 198)}) {
            QWidget host;
            QPalette palette = host.palette();
            palette.setColor(QPalette::Window, background);
            host.setPalette(palette);
            auto* button = new ProminentButton(QStringLiteral("sparkles"), tint, &host);
            button->setText(QStringLiteral("Safe Clean 734 MB"));
            button->resize(button->sizeHint());
            const QSize enabledSize = button->sizeHint();
            EXPECT_GE(render(*button).labelContrast, 3.0) << tint.name().toStdString();

            button->setEnabled(false);
            EXPECT_EQ(button->text(), "Safe Clean 734 MB");
            EXPECT_EQ(button->sizeHint(), enabledSize);
            const ProminentButton::DisabledLook look = ProminentButton::disabledLook(tint, background);
            const Rendered rendered = render(*button);
            EXPECT_EQ(rendered.fill, look.fill) << tint.name().toStdString();
            // Dimmed: not the enabled fill.
            EXPECT_NE(rendered.fill, tint);
            EXPECT_GE(contrastRatio(look.label, look.fill), 4.5);
            EXPECT_GE(rendered.labelContrast, 3.0)
                << tint.name().toStdString() << " on " << background.name().toStdString();
        }
    }
}

TEST(ProminentButton, FilledLooksKeepTheirLabelsReadable)
{
    // The accents of common desktop themes (Fusion, GNOME, Breeze, Ubuntu, a dark theme, a yellow one that
    // needs a dark label), each with its highlighted-text colour.
    const struct
    {
        QColor accent;
        QColor label;
        QColor window;
    } themes[] = {
        {QColor(48, 140, 198), Qt::white, QColor(239, 239, 239)},
        {QColor(53, 132, 228), Qt::white, QColor(250, 250, 250)},
        {QColor(61, 174, 233), Qt::white, QColor(239, 240, 241)},
        {QColor(233, 84, 32), Qt::white, QColor(242, 242, 242)},
        {QColor(42, 130, 218), Qt::white, QColor(53, 53, 53)},
        {QColor(246, 211, 45), Qt::black, QColor(250, 250, 250)},
    };
    for (const auto& theme : themes) {
        QPalette palette;
        palette.setColor(QPalette::Highlight, theme.accent);
        palette.setColor(QPalette::HighlightedText, theme.label);
        palette.setColor(QPalette::Window, theme.window);
        const auto look = brimvale::prominentLook(palette);
        const std::string what = theme.accent.name().toStdString();
        EXPECT_GE(contrastRatio(look.label, look.fill), brimvale::readableLabelContrast) << what;
        EXPECT_EQ(look.label, theme.label) << what;
        const auto disabled = brimvale::disabledFilledLook(look.fill, theme.window);
        EXPECT_GE(contrastRatio(disabled.label, disabled.fill), brimvale::disabledLabelContrast) << what;
        // Visibly another fill: paler (or darker on a dark window), not just another shade of the label.
        const int distance = std::abs(disabled.fill.red() - look.fill.red()) +
                             std::abs(disabled.fill.green() - look.fill.green()) +
                             std::abs(disabled.fill.blue() - look.fill.blue());
        EXPECT_GE(distance, 90) << what << ": disabled looks like enabled";

        // Painted as the look says: the fill beside the label, and the label on it.
        QWidget host;
        host.setPalette(palette);
        auto* button = new QPushButton(QStringLiteral("Move to Trash"), &host);
        button->setPalette(palette);
        brimvale::makeProminent(*button);
        button->resize(button->sizeHint());
        ASSERT_TRUE(brimvale::filledLook(*button));
        const Rendered rendered = render(*button);
        EXPECT_EQ(rendered.fill, look.fill) << what;
        EXPECT_GE(rendered.labelContrast, brimvale::readableLabelContrast) << what;
        button->setEnabled(false);
        EXPECT_GE(render(*button).labelContrast, brimvale::disabledLabelContrast) << what;
        EXPECT_NE(render(*button).fill, look.fill) << what;
    }

    // The clean-up bar's own tints are deepened under their white label.
    for (const QColor& tint : {brimvale::systemGreen(), brimvale::systemRed(), brimvale::systemBlue()}) {
        ProminentButton button(QStringLiteral("sparkles"), tint);
        const auto look = brimvale::filledLook(button);
        ASSERT_TRUE(look);
        EXPECT_GE(contrastRatio(look->label, look->fill), brimvale::readableLabelContrast)
            << tint.name().toStdString();
    }
}

TEST(ProminentButton, DisabledColoursOfThePaletteAreReadableAndNotTheEnabledOnes)
{
    const QPalette saved = QApplication::palette();
    // A theme with faint disabled labels (#C4C4C4 on #EFEFEF, 1.5:1), and the default one of these tests.
    QPalette faint = saved;
    for (const auto role : {QPalette::Button, QPalette::Window})
        for (const auto group : {QPalette::Active, QPalette::Disabled})
            faint.setColor(group, role, QColor(0xEF, 0xEF, 0xEF));
    for (const auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
        faint.setColor(QPalette::Disabled, role, QColor(0xC4, 0xC4, 0xC4));
    for (const QPalette& start : {faint, saved}) {
        QApplication::setPalette(start);
        brimvale::installReadableDisabledColours(*qApp);
        const QPalette palette = QApplication::palette();
        const QColor fill = palette.color(QPalette::Disabled, QPalette::Button);
        for (const QColor& painted : {fill, fill.lighter(124)})
            EXPECT_GE(contrastRatio(palette.color(QPalette::Disabled, QPalette::ButtonText), painted),
                      brimvale::disabledLabelContrast);
        EXPECT_GE(contrastRatio(palette.color(QPalette::Disabled, QPalette::WindowText),
                                palette.color(QPalette::Disabled, QPalette::Window)),
                  brimvale::disabledLabelContrast);
        EXPECT_GE(contrastRatio(palette.color(QPalette::Disabled, QPalette::Text),
                                palette.color(QPalette::Disabled, QPalette::Base)),
                  brimvale::disabledLabelContrast);
        EXPECT_NE(fill, palette.color(QPalette::Active, QPalette::Button));
        // A default button keeps the plain look: the label on the button's own fill.
        EXPECT_GE(contrastRatio(palette.color(QPalette::Active, QPalette::ButtonText),
                                palette.color(QPalette::Active, QPalette::Button).lighter(124)),
                  brimvale::readableLabelContrast);
    }
    QApplication::setPalette(saved);
}
