#pragma once

#include <QString>
#include <QWidget>

namespace brimvale {

/// The round badge over the scanning and empty views: a circle of the accent colour at 12 % with a symbol
/// in the accent colour on it, made readable there. Main thread only.
class AIHealthStateBadge : public QWidget
{
public:
    AIHealthStateBadge(const QString& symbol, int side, int symbolSize, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_symbolSize;
};

} // namespace brimvale
