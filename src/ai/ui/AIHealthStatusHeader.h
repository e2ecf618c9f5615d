#pragma once

#include "ai/model/AIHealthReport.h"

#include <QWidget>

class QLabel;

namespace brimvale {

/// The card that opens the overview: the symbol of the report's highest severity on a tinted circle, the
/// headline and summary sentence of the verdict, "Refreshing measurements…" while a new scan runs over the
/// report, and the number of findings. Background and outline carry the severity's tint. Main thread only.
class AIHealthStatusHeader : public QWidget
{
public:
    explicit AIHealthStatusHeader(QWidget* parent = nullptr);

    void set(const AIHealthReport& report, bool isRefreshing);

    // For tests.
    QString headline() const;
    QString summary() const;
    QString count() const;
    bool showsRefreshLine() const;
    const QColor& tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_tint;
    QLabel* m_symbol;
    QLabel* m_headline;
    QLabel* m_summary;
    QLabel* m_refresh;
    QLabel* m_count;
    QLabel* m_findings; ///< "finding" or "findings" under the count
};

} // namespace brimvale
