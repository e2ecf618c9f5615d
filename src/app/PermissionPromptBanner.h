#pragma once

#include <QWidget>

class QPushButton;

namespace brimvale {

class PermissionManager;

/// The strip at the top of the main window's detail column that says access is limited: an orange warning
/// symbol, "Limited Access" over "Protected folders may be skipped unless you grant additional access",
/// and "Grant Access", which opens the system's access settings where there are any. It is hidden while
/// the manager says the application has full access and shown again as soon as a probe says it has not.
///
/// Main thread only. `permissionManager` must outlive the banner.
class PermissionPromptBanner : public QWidget
{
    Q_OBJECT

public:
    explicit PermissionPromptBanner(PermissionManager& permissionManager, QWidget* parent = nullptr);

    QPushButton* grantAccessButton() const { return m_grantAccess; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* m_grantAccess = nullptr; ///< owned by the widget tree
};

} // namespace brimvale
