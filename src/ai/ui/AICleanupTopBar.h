#pragma once

#include "ai/model/AIHealthReport.h"

#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace brimvale {

/// The strip across the top of the AI Tool Health report: "AI Data Cleanup", its promise, and the Safe
/// Clean (green) and Full Clean (red) buttons with the size each would move to the Trash. The buttons stand
/// side by side with wide labels and large controls when that fits the width left to them, and with compact
/// labels ("Safe", "Full") and regular controls otherwise; the choice follows every resize. Each has the
/// tooltip of its state. Pressing an enabled button calls its action once. Main thread only.
class AICleanupTopBar : public QWidget
{
public:
    AICleanupTopBar(std::function<void()> onSafeClean, std::function<void()> onFullClean,
                    QWidget* parent = nullptr);

    void set(const AIHealthReport& report, bool canSafeClean, bool canFullClean);

    bool isCompact() const { return m_compact; }
    QPushButton& safeButton() const { return *m_safe; }
    QPushButton& fullButton() const { return *m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyArrangement(bool compact);
    /// The width the buttons need in the given arrangement.
    int buttonsWidth(bool compact) const;
    void chooseArrangement();

    QPushButton* m_safe;
    QPushButton* m_full;
    QHBoxLayout* m_buttons;
    QWidget* m_title;
    QString m_safeSize;
    QString m_fullSize;
    bool m_compact = false;
};

} // namespace brimvale
