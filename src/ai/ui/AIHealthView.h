#pragma once

#include "ai/model/VibeProject.h"
#include "ai/ui/AIHealthReveal.h"

#include <QPointer>
#include <QWidget>

class QFileDialog;
class QStackedLayout;

namespace brimvale {

class AIHealthAlertPresenter;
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
/// from the permission manager at the moment of each scan or folder addition. Main thread only; the model,
/// the permission manager and the defaults must outlive the view.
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
                 AIHealthReveal reveal = AIHealthReveal(), QWidget* parent = nullptr);
    ~AIHealthView() override;

    /// The toolbar item for the model's state.
    static ToolBarItem toolBarItem(const AIHealthViewModel& model);
    /// What the toolbar items call.
    static void startScan(AIHealthViewModel& model, PermissionManager& permissions);
    static void cancelScan(AIHealthViewModel& model);

    /// The chooser of project folders to add ("Add Vibe Project Folders"), several folders at once; not yet
    /// shown. It deletes itself when closed.
    static QFileDialog* makeProjectFolderChooser(QWidget* parent);
    /// The chooser of an archive destination for `project`; not yet shown. It deletes itself when closed.
    static QFileDialog* makeArchiveDestinationChooser(const VibeProject& project, QWidget* parent);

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

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateContent();
    void updateOverlay();
    void chooseProjectFolders();
    void chooseArchiveDestination(const VibeProject& project);

    AIHealthViewModel& m_model;       ///< not owned
    PermissionManager& m_permissions; ///< not owned
    UserDefaults& m_defaults;         ///< not owned
    AIHealthReveal m_reveal;
    QStackedLayout* m_stack;
    AIHealthScanningView* m_scanning;
    AIHealthEmptyView* m_empty;
    AIHealthReportView* m_report = nullptr;
    AIHealthOverlayFrame* m_overlay = nullptr; ///< owned by the widget tree
    int m_overlayKind = 0;                     ///< which overlay `m_overlay` is; 0 for none
    AIHealthAlertPresenter* m_presenter;
    QPointer<QFileDialog> m_chooser; ///< the open chooser, if any
};

} // namespace brimvale
