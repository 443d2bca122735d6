// A stand-in for the suite's decompressor "Torchio.EXE", for the sandbox and the tests. It keeps
// the command line the updater uses, "Torchio.EXE X <archive> <folder>", and unpacks a zip
// archive (the stand-in's own choice of format) flat into the folder: every file under its
// bare name, nothing outside the folder. Exit code 0 when every file was written, 1 otherwise.
#include "platform/ZipArchive.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[1]) != "X" && std::string(argv[1]) != "x")) {
        std::fprintf(stderr, "uso: Torchio.EXE X <archivio> <cartella di destinazione>\n");
        return 1;
    }
    std::vector<std::string> names;
    platform::ZipResult listed = platform::ListZipFiles(argv[2], names);
    if (!listed.Done()) {
        std::fprintf(stderr, "Torchio: %s\n", listed.error.c_str());
        return 1;
    }
    std::string folder = argv[3];
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::vector<platform::ZipTarget> targets;
    targets.reserve(names.size());
    for (const std::string& name : names)
        targets.push_back({name, folder + name});
    platform::ZipResult extracted = platform::ExtractZipEntries(argv[2], targets, {});
    if (!extracted.Done()) {
        std::fprintf(stderr, "Torchio: %s\n", extracted.error.c_str());
        return 1;
    }
    return 0;
}
