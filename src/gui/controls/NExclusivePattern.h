#pragma once

#include <QBitmap>

#include <memory>

// The checker that fills the face of a grouped button held down. One bitmap serves every
// button; each button holds it while it lives and the last one frees it. Painted with a
// brush in the button's light colour over its face colour, so each button keeps its own
// palette. GUI thread only.
std::shared_ptr<const QBitmap> AcquireExclusivePattern();
