// Each peer registers its benchmarks; main calls these before running.
#pragma once

#include <string>

namespace vdl::bench {

void registerOurs();
void registerSqlite();
void registerLmdb();
void registerRawRead();
// txn_add: durable transactions of 1, 10 and 100 adds, every store.
void registerTxn();
// remote_keyed_get and remote_scan: over `vdl serve` on loopback and in
// process (present when the remote service is built).
void registerRemote();

// Path of our populated data file, or empty when our driver cannot fill
// one yet.
std::string ourDataFile();

}  // namespace vdl::bench
