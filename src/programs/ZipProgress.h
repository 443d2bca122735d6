#pragma once

#include "common/ViewPort.h"
#include "platform/ZipArchive.h"

// Hooks that show a zip pass on the window's zip bar, 0 to 100, and keep the window answering.
platform::ZipHooks ZipBarHooks(ViewPort& view);
