// A second updater as another computer's Rinnovo looks to a database server: a process whose
// executable is named like the updater's mirror copy, attached to the database given on its
// command line until its standard input closes. It prints "attached <pid>" once attached.
//
// attached_updater <connection string> <user>   (the password comes in ATTACHED_UPDATER_PASSWORD)
#include "platform/firebird/Attachment.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "uso: %s <database> <utente>\n", argv[0]);
        return 2;
    }
    const char* password = std::getenv("ATTACHED_UPDATER_PASSWORD");
    try {
        platform::firebird::ConnectParams params;
        params.database = argv[1];
        params.user = argv[2];
        params.password = password ? password : "";
        auto attachment = platform::firebird::Attachment::Attach(params);
        std::printf("attached %d\n", static_cast<int>(getpid()));
        std::fflush(stdout);
        char buffer[64];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        attachment->Close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
