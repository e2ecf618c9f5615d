#pragma once

#include "livewatch/LiveDiskGrowthEvent.h"
#include "livewatch/ui/LiveWatchEventRow.h"

#include <QListView>
#include <filesystem>
#include <vector>

namespace brimvale {

/// The Live Disk Watch history: the first 100 events (the newest), one painted row each with a divider
/// after every row but the last, indented 44 px. The list is exactly as tall as its rows, so the screen's
/// own scroll area scrolls it; it shows no selection and passes wheel turns on. Main thread.
class LiveWatchHistoryList : public QListView
{
public:
    static constexpr int shownEventLimit = 100;

    explicit LiveWatchHistoryList(QWidget* parent = nullptr);

    /// Shows the first 100 of `events`.
    void setEvents(const std::vector<LiveDiskGrowthEvent>& events, const std::filesystem::path& home);
    const std::vector<LiveWatchEventRow>& rows() const;

    /// The number of dividers drawn between the rows.
    int dividerCount() const;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateHeight();
};

} // namespace brimvale
