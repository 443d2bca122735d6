#pragma once

#include "refdata/ReferenceDataContext.h"

#include <string>
#include <vector>

// The field dictionary SYTC_TRADUZIONE_CAMPI of the common-data database ("NOLVOCOMMONDATA") on
// each database server, refilled from the reference data the update run brings as "INDICT.TRZ".

// Unpacks "INDICT.TRZ" with the suite's decompressor into "SYTC.cache" in the program folder.
// False when the archive did not come or does not unpack: logged, added to the run's error
// lines, and the operator told to call support (ExpandOptionalArchive).
bool ExpandDictionaryArchive(const ReferenceDataContext& context);

// For each server entry in order ("*" for databases named without a server, this computer's name
// for this computer): opens the common-data database there and, in one transaction committed at
// the end, empties the dictionary and inserts the rows of the transfer file (a repeated key is
// skipped). Outside debug mode a computer whose name begins with "TEXWS-" is reserved: a warning
// goes to the log and to ErrorLines instead. A transfer file that does not load or a row the
// server refuses is logged ("Errore in aggiornamento dizionario campi: ...") and that server
// keeps its old dictionary; the next server follows. A database that does not open, or a failed
// emptying, ends the refresh with the error. The transfer file is deleted at the end except in
// debug mode.
void UpdateFieldDictionary(const ReferenceDataContext& context, const std::vector<std::string>& servers);
