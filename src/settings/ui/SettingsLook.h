#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>

class QLabel;
class QPushButton;
class QWidget;

/// The look shared by the Settings window, the onboarding pages and the privacy policy: text styles,
/// named system colours and the rounded card. Main thread only, like every widget.
namespace brimvale::settingslook {

/// Text styles, sized relative to the application font (which plays the body style).
enum class TextStyle
{
    LargeTitle,
    Title2,
    Title3,
    Headline,
    Body,
    Callout,
    Caption,
};

QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal);

/// System colours chosen by meaning.
QColor blue();
QColor purple();
QColor orange();
QColor green();
QColor indigo();

/// Secondary text: the palette's text colour, dimmed.
QColor secondaryText(const QWidget& widget);
/// A colour at `opacity` (0 to 1).
QColor withOpacity(QColor colour, qreal opacity);

/// A label in `style`, wrapping, with plain text only.
QLabel* label(const QString& text, TextStyle style, QFont::Weight weight = QFont::Normal,
              QWidget* parent = nullptr);
/// Sets the label's text colour (for the secondary colour pass `secondaryText(*label)`).
void setTextColour(QLabel& label, const QColor& colour);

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
