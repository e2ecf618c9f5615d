#pragma once

#include <QWidget>

class QStackedLayout;

namespace brimvale {

class CleanupEmptyView;
class CleanupListView;
class CleanupScanningView;
class DeletionProgressOverlay;
class PermissionManager;
class SystemCleanupViewModel;

/// The System Cleanup tab: the scanning view while a scan runs, else the empty view while no category is
/// listed, else the clean-up list; and the deletion overlay over all of it while a deletion runs. Its
/// toolbar items ("Scan System", "Cancel") stand in the main window's toolbar, which calls `startScan` and
/// `cancelScan`.
///
/// It keeps no state of its own: everything shown is read from the model and from the permission manager,
/// whose answer also decides whether the empty view explains missing access. Main thread only; the model and
/// the permission manager must outlive the view.
class SystemCleanupView : public QWidget
{
    Q_OBJECT

public:
    SystemCleanupView(SystemCleanupViewModel& model, PermissionManager& permissions,
                      QWidget* parent = nullptr);

    /// Probes Full Disk Access again (off the main thread), then starts the model's scan with the answer,
    /// selecting the safe items when `selectSafeItems` ("Smart Scan").
    static void startScan(PermissionManager& permissions, SystemCleanupViewModel& model,
                          bool selectSafeItems);
    /// Cancels the model's running scan, if any.
    static void cancelScan(SystemCleanupViewModel& model);

    // The parts, for tests.
    /// The content shown now: the scanning view, the empty view or the list.
    QWidget* currentContent() const;
    CleanupScanningView& scanningView() const { return *m_scanning; }
    CleanupEmptyView& emptyView() const { return *m_empty; }
    CleanupListView& listView() const { return *m_list; }
    /// Visible only while a deletion runs.
    DeletionProgressOverlay& overlay() const { return *m_overlay; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateContent();
    void updateOverlay();

    SystemCleanupViewModel& m_model;              ///< not owned
    PermissionManager& m_permissions;             ///< not owned
    QStackedLayout* m_stack = nullptr;            ///< owned by this widget
    CleanupScanningView* m_scanning = nullptr;    ///< owned by the widget tree
    CleanupEmptyView* m_empty = nullptr;          ///< owned by the widget tree
    CleanupListView* m_list = nullptr;            ///< owned by the widget tree
    DeletionProgressOverlay* m_overlay = nullptr; ///< owned by the widget tree
};

} // namespace brimvale
