#pragma once

#include <QWidget>

namespace brimvale {

/// Laid over the System Cleanup screen while a deletion runs: the screen dimmed by black at 50 %, and a
/// centred card with "Cleaning Up...", a progress bar, the status line and the percentage. It takes every
/// click and key press, so nothing below it can be used meanwhile. Main thread only.
class DeletionProgressOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit DeletionProgressOverlay(QWidget* parent = nullptr);

    /// `progress` from 0 to 1 and the status line.
    void setProgress(double progress, const QString& status);
    double progress() const { return m_progress; }
    const QString& status() const { return m_status; }
    /// The percentage shown: `progress` × 100, truncated towards zero, and "%".
    static QString percentText(double progress);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    double m_progress = 0;
    QString m_status;
};

} // namespace brimvale
