#pragma once

class QMessageBox;
class QWidget;

namespace brimvale {

/// The About box over `parent`: the program's name, its version and what it is for, sized to its content
/// with its title in full. Window-modal; it deletes itself when closed. Asked for again while it is open,
/// the open one comes forward. Returns the box shown.
QMessageBox* showAboutBox(QWidget* parent);

} // namespace brimvale
