#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace brimvale {

/// What the System Cleanup screen shows when no category is listed, in one of three states:
///  - no access (a scan found nothing without access to the home folder): "No Items Found", why, what to try
///  and
///    "Try Again";
///  - clean (the last scan found nothing): "Your System is Clean!" and "Scan Again";
///  - intro (no scan yet, or the last was cancelled or failed): what the scan looks at, "Review All Areas"
///    and "Smart Scan".
/// Main thread only.
class CleanupEmptyView : public QWidget
{
    Q_OBJECT

public:
    enum class State
    {
        noAccess,
        clean,
        intro,
    };

    explicit CleanupEmptyView(QWidget* parent = nullptr);

    /// Picks the state: no access when `needsFullDiskAccess`, else clean when `hasScanned`, else intro.
    void setState(bool hasScanned, bool needsFullDiskAccess);
    State state() const { return m_state; }

    /// The buttons of the current state, for tests; null when the state has no such button.
    QPushButton* button(const QString& title) const;

Q_SIGNALS:
    /// "Review All Areas", "Scan Again" or "Try Again".
    void scanRequested();
    /// "Smart Scan".
    void smartScanRequested();

private:
    QWidget* makeNoAccess();
    QWidget* makeClean();
    QWidget* makeIntro();

    State m_state = State::intro;
    QWidget* m_pages[3] = {}; ///< owned by the widget tree, indexed by State
};

} // namespace brimvale
