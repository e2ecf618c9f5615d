#pragma once

#include <QWidget>

class QLabel;

namespace brimvale {

/// Fills the AI Tool Health tab while the first health scan runs: a badge, "Inspecting AI Tool Health",
/// the metadata-only note, a busy indicator and the scan's current step (at most two lines, shortened in
/// the middle beyond). Main thread only.
class AIHealthScanningView : public QWidget
{
public:
    explicit AIHealthScanningView(QWidget* parent = nullptr);

    void setCurrentStep(const QString& step);
    /// The step as shown (two lines at most).
    QString shownStep() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateStep();

    QString m_step;
    QLabel* m_stepLabel;
};

} // namespace brimvale
