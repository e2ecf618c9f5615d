#pragma once

#include "ai/model/AISessionAnalysis.h"
#include "ai/ui/AIMetricCardContent.h"

#include <QLocale>
#include <array>

namespace brimvale {

/// The four tiles of the AI sessions layer, in grid order: "Session Storage" (all sessions' size; green,
/// orange from 5 GiB, red from 20 GiB), "Mapped Sessions" (every session, the unmapped ones included; the
/// detail counts the project groups), "Agent Children" (sessions that are not main sessions; purple, orange
/// from 2 GiB) and "Archived Sessions" (indigo, orange from 2 GiB). Counts use `locale`'s digit grouping.
/// Pure; main thread.
std::array<AIMetricCardContent, 4> sessionMetricCards(const AISessionAnalysis& analysis,
                                                      const QLocale& locale = QLocale());

} // namespace brimvale
