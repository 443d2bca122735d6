#pragma once

#include <string>

// Whether root may write a file of its own into a folder: the folder and every folder above it
// up to "/" must belong to root or to the running user, and none may be writable by group or
// others (a folder above that others may write passes with its sticky bit, as /tmp has: nobody
// else can rename or remove what is in it). No link may stand anywhere in the path, since
// whoever may write beside a link may point it elsewhere. Nothing here raises.
namespace platform {

// Empty when the folder passes; else why not, in Italian, naming the folder at fault.
std::string FolderTrustProblem(const std::string& folder);

} // namespace platform
