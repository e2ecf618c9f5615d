#pragma once

#include "services/AIToolKind.h"

#include <QWidget>

namespace brimvale {

/// One tile per AI tool that has local data or a running process: the tool's symbol on a tinted square,
/// its name and "Running — cleanup locked" in green while a process of it runs, else "Local data detected"
/// with the accent colour. Main thread only.
class ToolPresenceChip : public QWidget
{
public:
    ToolPresenceChip(AIToolKind tool, bool isActive, QWidget* parent = nullptr);

    /// The width a chip needs to show its status whole with `base` as its font: what a grid of chips takes
    /// as its smallest column where a tool runs, so "Running" is never cut.
    static int wholeStatusWidth(const QFont& base);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace brimvale
