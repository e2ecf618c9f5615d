#pragma once

#include <QWidget>
#include <functional>

class QPushButton;

namespace brimvale {

/// Fills the AI Tool Health tab when there is neither a report nor a running scan: what the feature finds,
/// "Run Health Scan" (which calls `onScan` once per press) and what is never collected. Main thread only.
class AIHealthEmptyView : public QWidget
{
public:
    explicit AIHealthEmptyView(std::function<void()> onScan, QWidget* parent = nullptr);

    QPushButton& scanButton() const { return *m_scan; }

private:
    QPushButton* m_scan;
};

} // namespace brimvale
