// The property numbers the driver answers, by what they mean. One number
// may mean different things for a file, a field, a memo and a key (0x7316 is
// the file's name, a field's name, a memo's external name and a key's file
// name).
#pragma once

#include <cstdint>

namespace vdl::meta::prop {

// ---- the file (n = 0) ----
constexpr int32_t kSequenceKey = 0x7300;     // get: key object of the sequence key
constexpr int32_t kLogout = 0x7301;          // set: join/leave the logout; get: place in it
constexpr int32_t kTraceMessage = 0x7302;    // set: a message line into the trace
constexpr int32_t kTraceFile = 0x7303;       // set: start/stop logging; get: log file name
constexpr int32_t kWatching = 0x7304;        // get: a watched record is current
constexpr int32_t kHolding = 0x7305;         // get: a held record is current
constexpr int32_t kDeferred = 0x7306;        // set: defer the next long operation; get: running
constexpr int32_t kProgress = 0x7307;        // get: percent of a deferred run
constexpr int32_t kDriverName = 0x730D;      // set: change driver by name; get: our name
constexpr int32_t kCapability24 = 0x730E;    // get: capability word bit 24
constexpr int32_t kKeyCount = 0x730F;
constexpr int32_t kRefusedMemoCount = 0x7310;
constexpr int32_t kMemoCount = 0x7311;
constexpr int32_t kFieldCount = 0x7312;      // also a field's member count
constexpr int32_t kScrambled = 0x7313;
constexpr int32_t kDriverString = 0x7314;
constexpr int32_t kOwner = 0x7315;           // a secret: never traced or logged
constexpr int32_t kName = 0x7316;
constexpr int32_t kSecondName = 0x7317;      // the spare string; a field's first name, a label
constexpr int32_t kOem = 0x7318;
constexpr int32_t kReclaim = 0x7319;
constexpr int32_t kTraceSwitch1 = 0x7329;
constexpr int32_t kCapability22 = 0x7344;    // get: capability word bit 22
constexpr int32_t kRemote = 0x7346;          // the remote connection string
constexpr int32_t kFileBytes = 0x7347;
constexpr int32_t kSupportsOperation = 0x7348;
constexpr int32_t kSupportsType = 0x7349;
constexpr int32_t kRecordAddress = 0x734B;
constexpr int32_t kTraceSwitch2 = 0x734E;
constexpr int32_t kDriverNumber = 0x734F;    // set: change driver by number
constexpr int32_t kRuntimeWord = 0x7352;
constexpr int32_t kThreadPrivate = 0x7C95;
constexpr int32_t kCreate = 0x7CC6;
constexpr int32_t kBlobHandle = 0x7CC9;      // a memo property for memo |n|, whatever n's sign

// ---- a field (n > 0) ----
constexpr int32_t kKeyObject = 0x7C6B;       // key n's key object (n counts keys here)
constexpr int32_t kPlaces = 0x7322;
constexpr int32_t kDimension = 0x7323;
constexpr int32_t kOverlaidField = 0x7324;
constexpr int32_t kPicture = 0x7353;
constexpr int32_t kTypeName = 0x7C01;        // also a memo's and a key's kind
constexpr int32_t kElementSize = 0x7CB9;     // also a memo's size

// ---- a memo (n < 0) ----
constexpr int32_t kBinary = 0x7321;
constexpr int32_t kMemoText = 0x7C00;
constexpr int32_t kMemoText2 = 0x7CBF;

// ---- a key ----
constexpr int32_t kComponentCount = 0x731A;
constexpr int32_t kDuplicates = 0x731B;
constexpr int32_t kExcludeNulls = 0x731C;
constexpr int32_t kNoCase = 0x731D;
constexpr int32_t kKeyAttribute10 = 0x731E;
constexpr int32_t kComponentField = 0x731F;
constexpr int32_t kDescending = 0x7320;
constexpr int32_t kKeyRuntimeWord = 0x7326;

}  // namespace vdl::meta::prop
