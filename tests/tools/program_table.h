// A table written by a program through the driver, in ways vdl's own
// commands do not write one: its first key is temporary (so its key files
// are numbered from 2), it has records deleted, memos of one and of two
// blocks, and every byte of a record lies in some key, so that any change
// to a record's bytes changes some key value.
#pragma once

#include <cstdint>
#include <string>

namespace vdl::test {

// Creates the table `table` (a data file name without extension) and fills
// it: 8 records added, records 5 and 8 deleted. Answers 0 or the first
// error of the driver.
int32_t writeProgramTable(const std::string& table);

// Its stored keys in declaration order, by name, and their key files.
inline const char* const kProgramKeys[] = {"PRG:BYID", "PRG:BYNAME", "PRG:BYALL"};
inline const char* const kProgramKeyFiles[] = {"K02", "K03", "K04"};

}  // namespace vdl::test
