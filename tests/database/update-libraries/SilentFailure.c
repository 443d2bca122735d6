/* An update library in plain C that reports a failure and gives no reason for it. Built as C,
   it also shows the header to be plain C. */
#include "rinnovo/UpdateDB.h"

int UpdateDB(void* master, void* attachment, void* transaction, int sqlDialect, char* message,
             int messageCapacity) {
    (void)master;
    (void)attachment;
    (void)transaction;
    (void)sqlDialect;
    (void)message;
    (void)messageCapacity;
    return 0;
}
