#pragma once

#include "common/Registry.h"

#include <cstdint>

// The installed-group masks, read once at program start: bit i set means group i is installed.
struct TNolvoReg {
    uint32_t InstalledGroups = 0;
    uint32_t InstalledSubGroups = 0;
    uint32_t InstalledPrvGroups = 0;

    static TNolvoReg Read(const Registry& registry) {
        return {registry.ReadGroupMask("InstalledGroups"), registry.ReadGroupMask("InstalledSubGroups"),
                registry.ReadGroupMask("InstalledPrvGroups")};
    }
};
