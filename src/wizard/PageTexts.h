#pragma once

#include "common/WizardPage.h"

#include <string>

// The header texts of each page: the title and the description under it.
std::string PageTitle(WizardPage page);
std::string PageDescription(WizardPage page);
