#pragma once

#include "refdata/ReferenceDataContext.h"

#include <string>
#include <vector>

// The province and municipality tables of the suite's databases, refilled from the reference
// data the update run brings as "TABCOMUNI.TRZ".

// Unpacks "TABCOMUNI.TRZ" with the suite's decompressor into "TB06.cache" and "TB05.cache" in
// the program folder. False when the archive did not come or does not unpack: logged, added to
// the run's error lines, and the operator told to call support (ExpandOptionalArchive).
bool ExpandMunicipalityArchive(const ReferenceDataContext& context);

// For each alias in order: opens its database and, in one transaction committed at the end,
// empties TB05_COMUNI and TB06_PROVINCE, refills provinces then municipalities from the
// transfer files and runs PR_TB04_SISTEMA_PROVINCE. The first failure (a database that does not
// open, a transfer file that does not load, a statement the server refuses) rolls that database
// back, so its tables keep their old rows, and ends the refresh with the error; the following
// databases are not touched. The transfer files are deleted at the end except in debug mode.
void UpdateMunicipalities(const ReferenceDataContext& context, const std::vector<std::string>& aliases);
