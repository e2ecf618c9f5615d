#pragma once

class QPushButton;

namespace brimvale {

/// Gives `button` the prominent look: filled with the accent colour, light text. Main thread only.
void makeProminent(QPushButton& button);

} // namespace brimvale
