// The process's surroundings: command line, random keys, the descriptors
// open at start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void SetArgs(std::vector<std::string> args);  // without the program name
int ArgCount();
std::string ArgText(int index);  // from 1; empty when absent

// 128 bits from the system's random source, as 32 lower-case hex digits;
// "" when the source gives none.
std::string RandomKeyHex();

// Records which descriptors were open when the program started (call first):
// one read of /proc/self/fd, of any number; only where /proc cannot be read,
// each number below the open-files limit is asked instead.
void RecordInheritedDescriptors();
bool DescriptorWasInherited(int fd);
// Goes up with every RecordInheritedDescriptors, so what is kept about the
// descriptors of one listing (descriptor_facts.h) is not taken for the next.
unsigned InheritedListing();

// Gives the pages of memory freed so far back to the system (the start's
// buffers: a hundred idle doors need not each keep theirs).
void ReleaseFreedMemory();

// Writes text to standard output as it is (the help screen and the version).
void WriteStandardOutput(const std::string& text);
// The same to standard error (a command line the program cannot take).
void WriteStandardError(const std::string& text);
