#pragma once
// What the toolkit's parts share inside the library.
#include <cstdarg>
#include <cstdint>

#include "detectors/Fenwyn/Fenwyn.h"

namespace fenwyn {

// The context's message, cut at 1023 characters.
void Say(fenwyn_t* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Reads the configuration file into the context; false with the reader's message.
bool LoadConfigFile(fenwyn_t* f);
// The pixel layout of the current resolution; null when it holds, else the key whose values
// would make a decoding read outside its line or write outside the pixel array.
const char* UpdateGeometry(fenwyn_t* f);
// The same check for the geometry of resolution index r, changing nothing.
const char* CheckGeometry(const fenwyn_t* f, unsigned r);
unsigned ResolutionIndex(const fenwyn_t* f);
// Bits of an index spread over a word at the given positions, and gathered back.
uint32_t Spread(uint32_t word, unsigned index, const uint8_t* locs, unsigned bits);
unsigned Gather(uint32_t word, const uint8_t* locs, unsigned bits);
// Releases the lists the reader allocated.
void FreeLists(fenwyn_t* f);
// The camera programming that the configuration runs.
bool InitialProgramming(fenwyn_t* f);

}  // namespace fenwyn
