/* The runtime's remote service over the network: a program that links the
 * library vdl_remote_client and calls vdlRemoteInstall once can switch a
 * file to a table that `vdl serve` serves, by setting the file's connection
 * property (0x7346) to a connection string
 *
 *     vdl://HOST:PORT/TABLE
 *
 * for example "vdl://127.0.0.1:7000/sales/ORDERS.DAT": the server's address
 * (an IPv6 address in brackets, "[::1]:7000") and the table's name relative
 * to the directory the server serves. The connection string never carries
 * the token: it comes from the options below, else from the environment
 * variable VDL_REMOTE_TOKEN, else from the file named by
 * VDL_REMOTE_TOKEN_FILE.
 *
 * The client's declaration must have the table's record layout, keys and
 * memos in the table's order (as `vdl import` describes the table): the
 * server declares the table from its stored structure and refuses a client
 * whose record length, key count or memo sizes differ.
 *
 * Every network call has a deadline. A server that cannot be reached, or
 * does not answer within the deadline, makes the operation answer 96
 * (VDL_E_REMOTE), as does a session the server no longer knows. A connect
 * that the server refuses (wrong token, a table outside the served
 * directory, no such table, a declaration that does not match) answers 95
 * when no session can be started and 96 when the table is refused. */
#ifndef VDL_REMOTE_CLIENT_H
#define VDL_REMOTE_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VdlRemoteOptions {
    /* The token; null to take it from the token file or the environment. */
    const char* token;
    /* A file whose first line is the token; null for the environment. */
    const char* tokenFile;
    /* Deadline of each network call in milliseconds; 0 for 5000. */
    uint32_t deadlineMilliseconds;
} VdlRemoteOptions;

/* Sets the runtime's four remote service addresses to this client (null
 * options: the defaults). Answers 0, or -1 when no token is to be found. */
int32_t vdlRemoteInstall(const VdlRemoteOptions* options);

/* Clears the four addresses again and ends every session; files still
 * connected are to be disconnected first. */
void vdlRemoteUninstall(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
