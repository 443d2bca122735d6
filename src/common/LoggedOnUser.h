#pragma once

#include <string>

// One program still connected to a database of the suite, as the users check found it.
struct LoggedOnUser {
    std::string DatabaseName;    // the alias
    std::string AttachmentId;    // SYUL_ATTACHMENT_ID
    std::string UserDescription; // SYSU_DES
    std::string UserName;        // SYSU_PK
    std::string ComputerName;    // SYUL_COMPUTERNAME
    std::string LogonTime;       // SYUL_TIMESTAMP
    std::string Application;     // SYUL_APPLICATION: the program's file name
};
