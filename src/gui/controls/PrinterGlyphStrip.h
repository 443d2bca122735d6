#pragma once

#include <QImage>

// A five-image printer glyph strip for the speed button, painted here so the program carries
// no image files for it: normal, disabled (white and grey only, for recolouring), down,
// exclusive and mouse-over, each `side` pixels square, on a transparent background.
QImage MakePrinterGlyphStrip(int side = 16);
