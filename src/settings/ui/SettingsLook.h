#pragma once

#include "widgets/TextStyle.h"

#include <QColor>
#include <QFont>
#include <QFrame>

class QLabel;
class QPushButton;
class QWidget;

/// What only the Settings window, the onboarding pages and the privacy policy look like: their labels, the
/// prominent button, the rounded card and the icon disc. Text styles and named colours are the shared ones
/// of app/ui/TextStyle.h. Main thread only, like every widget.
namespace brimvale::settingslook {

/// The application font in `style` and `weight`; a Headline left at QFont::Normal is demi-bold here.
QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal);

/// A label in `style`, wrapping, with plain text only.
QLabel* label(const QString& text, TextStyle style, QFont::Weight weight = QFont::Normal,
              QWidget* parent = nullptr);
/// Gives `button` the prominent look: filled with the accent colour, white text.
void makeProminent(QPushButton& button);

/// A rounded rectangle on the control background (the palette's base colour) that holds other widgets.
class Card : public QFrame
{
public:
    explicit Card(qreal cornerRadius, QWidget* parent = nullptr);
    /// Fills with `colour` instead of the control background.
    void setFill(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius;
    QColor m_fill;
};

/// A filled circle of `colour` at 0.15 opacity under a symbol in `colour`: the icon disc of the onboarding.
class IconDisc : public QWidget
{
public:
    IconDisc(const QString& symbol, const QColor& colour, int diameter, int symbolSize,
             QWidget* parent = nullptr);

    const QString& symbolName() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QColor m_colour;
    int m_symbolSize;
};

} // namespace brimvale::settingslook
