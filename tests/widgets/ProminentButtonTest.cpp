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

Rendered render(ProminentButton& button)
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
