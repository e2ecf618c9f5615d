#pragma once

#include "platform/SingleInstance.h"

#include <memory>

class QMessageBox;

namespace brimvale {

/// What a start says when Brimvale already runs but did not answer its request to come forward (it is
/// busy, stopped or hung): that it runs, which process it is (on which computer, when not this one) and
/// how to end it, so that a start from a launcher does not end in silence. `holder` is the running instance
/// as its lock file names it. Not yet shown; the caller runs it and then ends.
std::unique_ptr<QMessageBox> makeSecondStartNotice(const SingleInstance::Holder& holder);

} // namespace brimvale
