/*
 * The entry of a Rinnovo update library.
 *
 * An update script of the form "@library@note" makes Rinnovo load the shared object "library"
 * from the suite's program folder and call its exported function UpdateDB while the database
 * level of that script is being applied. The library is loaded only when the detached Ed25519
 * signature "library.sig" (base64), lying beside it, verifies with the installation's update
 * signing key, or the release's signed manifest lists it with its bytes; the library is released
 * again as soon as the call returns. Rinnovo reads the file once and loads exactly the bytes it
 * checked from memory, never the file again: the library's own path (dladdr, $ORIGIN) does not
 * name the program folder, so it must not look for other files beside itself.
 *
 * Plain C, C calling convention of the platform. A library written in C++ declares the entry
 * inside extern "C" and casts the handles to the types of the Firebird client's OO API
 * (firebird/Interface.h):
 *
 *     master      Firebird::IMaster*       the client library of Rinnovo's own process; take the
 *                                          status and utility interfaces from it
 *     attachment  Firebird::IAttachment*   the database being updated
 *     transaction Firebird::ITransaction*  the transaction of the level being applied
 *
 * Every statement of the library must run in the handed transaction: it is committed together
 * with the row that records the level, or rolled back with it when anything of the level fails.
 * The library must not commit, roll back, release or detach any of the handles, and must not
 * keep them after returning. sqlDialect is the SQL dialect of the connection, to pass to
 * prepare and execute.
 *
 * The entry returns nonzero on success. On failure it returns 0 and writes its reason into
 * message, which points to messageCapacity + 1 bytes (messageCapacity is
 * RINNOVO_UPDATEDB_MESSAGE_CAPACITY): at most messageCapacity bytes of UTF-8 text followed by a
 * NUL byte. A failure without a reason is reported as "(errore sconosciuto)".
 */
#ifndef RINNOVO_UPDATEDB_H
#define RINNOVO_UPDATEDB_H

#ifdef __cplusplus
extern "C" {
#endif

/* The name under which the library exports its entry. */
#define RINNOVO_UPDATEDB_ENTRY "UpdateDB"

/* The capacity of the message buffer handed to the entry, without its final NUL byte. */
#define RINNOVO_UPDATEDB_MESSAGE_CAPACITY 255

typedef int (*RinnovoUpdateDBFunction)(void* master, void* attachment, void* transaction, int sqlDialect,
                                       char* message, int messageCapacity);

#if defined(__GNUC__)
#define RINNOVO_UPDATEDB_EXPORT __attribute__((visibility("default")))
#else
#define RINNOVO_UPDATEDB_EXPORT
#endif

/* Defined by the update library. */
RINNOVO_UPDATEDB_EXPORT int UpdateDB(void* master, void* attachment, void* transaction, int sqlDialect,
                                     char* message, int messageCapacity);

#ifdef __cplusplus
}
#endif

#endif
