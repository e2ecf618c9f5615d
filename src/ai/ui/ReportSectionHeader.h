#pragma once

#include <QString>
#include <QWidget>

namespace brimvale {

/// The title line above a section of the AI Tool Health report: the symbol and the title in the headline
/// style at the leading edge, the subtitle in the caption style and the secondary colour at the trailing
/// edge, wrapping there when it is long. Plain text. Main thread only.
class ReportSectionHeader : public QWidget
{
public:
    ReportSectionHeader(const QString& title, const QString& subtitle, const QString& icon,
                        QWidget* parent = nullptr);
};

} // namespace brimvale
