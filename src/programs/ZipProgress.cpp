/*
 * Turns byte counts into whole percents, a total of 0 showing 100; the view is captured by
 * reference and must outlive the hooks.
 */
#include "programs/ZipProgress.h"

platform::ZipHooks ZipBarHooks(ViewPort& view) {
    platform::ZipHooks hooks;
    hooks.progress = [&view](uint64_t done, uint64_t total) {
        view.SetProgressMax("pbZip", 100);
        view.SetProgress("pbZip", total == 0 ? 100 : static_cast<int>(done * 100 / total));
    };
    hooks.pump = [&view] {
        view.Pump();
        return true;
    };
    return hooks;
}
