#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace brimvale {

/// A short notice on a tinted rounded card: a symbol in the tint at the top left, a semibold title and a
/// wrapping caption in the secondary colour beside it. Its texts are plain text. Main thread.
class NoticeCard : public QWidget
{
public:
    NoticeCard(const QString& symbol, const QColor& tint, const QString& title, const QString& text,
               int padding, int cornerRadius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_tint;
    int m_cornerRadius;
};

} // namespace brimvale
