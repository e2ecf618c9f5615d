#pragma once

#include "ai/model/VibeProject.h"
#include "ai/ui/AIHealthReveal.h"

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace brimvale {

class AIHealthAlertPresenter;
class AIHealthChoosers;
class AIHealthEmptyView;
class AIHealthReportView;
class AIHealthScanningView;
class AIHealthViewModel;
class AIHealthOverlayFrame;
class PermissionManager;
class UserDefaults;

/// The AI Tool Health tab: the scanning view while the first scan runs, the empty view while there is no
/// report, else the report view; over it the Safe Clean, Full Clean or archive overlay while one of those
/// runs; and the model's confirmations and alerts, one at a time. Each time it is shown it asks the model
/// to scan if it has no report yet. Its toolbar item ("Scan AI Tools" or "Cancel", nothing during a
/// clean-up) stands in the main window's toolbar (`toolBarItem`).
///
/// It keeps no state of its own: everything shown comes from the model; the Full Disk Access flag is read
/// from the permission manager at the moment of each scan or folder addition. Its two folder choosers
/// belong to `choosers`, which the main window keeps across tab changes: a choice confirmed while the
/// screen is shown is applied at once, one confirmed while another tab was shown when the screen is shown
/// again. Without `choosers` the view keeps its own, which go with it. Main thread only; the model, the
/// permission manager, the defaults and `choosers` must outlive the view.
class AIHealthView : public QWidget
{
    Q_OBJECT

public:
    enum class ToolBarItem
    {
        none,
        scan,   ///< "Scan AI Tools", "waveform.path.ecg"
        cancel, ///< "Cancel", "xmark.circle"
    };

    AIHealthView(AIHealthViewModel& model, PermissionManager& permissions, UserDefaults& defaults,
                 AIHealthReveal reveal = AIHealthReveal(), AIHealthChoosers* choosers = nullptr,
                 QWidget* parent = nullptr);
    ~AIHealthView() override;

    /// The toolbar item for the model's state.
    static ToolBarItem toolBarItem(const AIHealthViewModel& model);
    /// What the toolbar items call.
    static void startScan(AIHealthViewModel& model, PermissionManager& permissions);
    static void cancelScan(AIHealthViewModel& model);

    // The parts, for tests.
    /// The content shown now: the scanning view, the empty view or the report view.
    QWidget* currentContent() const;
    AIHealthScanningView& scanningView() const { return *m_scanning; }
    AIHealthEmptyView& emptyView() const { return *m_empty; }
    /// Null until the first report.
    AIHealthReportView* reportView() const { return m_report; }
    /// The overlay shown now; null while none is.
    AIHealthOverlayFrame* overlay() const { return m_overlay; }
    AIHealthAlertPresenter& presenter() const { return *m_presenter; }
    AIHealthChoosers& choosers() const { return *m_choosers; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateContent();
    void updateOverlay();
    /// Gives the focus back to the control that had it before the overlay (see `updateOverlay`).
    void restoreFocusAfterOverlay();
    /// Applies the choice the choosers hold, if any.
    void applyChosen();

    AIHealthViewModel& m_model;       ///< not owned
    PermissionManager& m_permissions; ///< not owned
    UserDefaults& m_defaults;         ///< not owned
    AIHealthReveal m_reveal;
    QStackedLayout* m_stack;
    AIHealthScanningView* m_scanning;
    AIHealthEmptyView* m_empty;
    AIHealthReportView* m_report = nullptr;
    AIHealthOverlayFrame* m_overlay = nullptr; ///< owned by the widget tree
    /// The control that had the focus when the overlay came; it gets it back when the overlay goes.
    QPointer<QWidget> m_focusBeforeOverlay;
    int m_overlayKind = 0; ///< which overlay `m_overlay` is; 0 for none
    AIHealthAlertPresenter* m_presenter;
    AIHealthChoosers* m_choosers; ///< the main window's, or the view's own child
};

} // namespace brimvale
