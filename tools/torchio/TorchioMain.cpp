// A stand-in for the suite's decompressor "Torchio.EXE", for the sandbox and the tests. It keeps
// the command line the updater uses, "Torchio.EXE X <archive> <folder>", and unpacks a zip
// archive (the stand-in's own choice of format) flat into the folder: every file under its
// bare name, nothing outside the folder. Exit code 0 when every file was written, 1 otherwise.
#include "platform/ZipArchive.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[1]) != "X" && std::string(argv[1]) != "x")) {
        std::fprintf(stderr, "uso: Torchio.EXE X <archivio> <cartella di destinazione>\n");
        return 1;
    }
    platform::ZipResult tested = platform::TestZipArchive(argv[2], {});
    if (!tested.Done()) {
        std::fprintf(stderr, "Torchio: %s\n", tested.error.c_str());
        return 1;
    }
    platform::ZipResult extracted = platform::ExtractZipFlat(argv[2], argv[3], {});
    if (!extracted.Done()) {
        std::fprintf(stderr, "Torchio: %s\n", extracted.error.c_str());
        return 1;
    }
    return 0;
}
