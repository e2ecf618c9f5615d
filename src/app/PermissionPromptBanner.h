#pragma once

#include <QWidget>

namespace brimvale {

class PermissionManager;

/// The strip at the top of the main window's detail column that says access is limited: an orange warning
/// symbol and "Limited Access" over what that means (the home folder cannot be read) and what
/// helps (home access for a sandboxed package, else the folders' permissions). It has no button. It is
/// hidden while the manager says the application has full access and shown again as soon as a probe says
/// it has not.
///
/// Main thread only. `permissionManager` must outlive the banner.
class PermissionPromptBanner : public QWidget
{
    Q_OBJECT

public:
    explicit PermissionPromptBanner(PermissionManager& permissionManager, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace brimvale
