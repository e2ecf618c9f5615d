#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace brimvale {

/// One figure of the Live Disk Watch summary: the title with its symbol in the tint, the value large (it
/// shrinks to three quarters of its size before it is cut), and a one-line detail, on a rounded card at
/// least 100 px tall. Painted; its texts are plain text. Main thread.
class LiveWatchSummaryCard : public QWidget
{
public:
    explicit LiveWatchSummaryCard(QWidget* parent = nullptr);

    void set(const QString& title, const QString& value, const QString& detail, const QString& icon,
             const QColor& tint);

    const QString& title() const { return m_title; }
    const QString& value() const { return m_value; }
    const QString& detail() const { return m_detail; }
    const QString& icon() const { return m_icon; }
    const QColor& tint() const { return m_tint; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_value;
    QString m_detail;
    QString m_icon;
    QColor m_tint;
};

} // namespace brimvale
