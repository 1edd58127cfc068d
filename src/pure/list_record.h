// The record of a list the door found normal, kept beside the list as a few
// lines of text:
//
//   quipwal list check 1
//   device 2049
//   inode 1835011
//   size 104857600
//   modified 1767225600.123456789
//   changed 1767225600.123456789
//   ends 3a1f0c9e5d2b7784
//   sum 0d6e2a4b9c8f1357
//
// The list's device, inode, size, modification and change times (seconds
// and nanoseconds), a hash of its first and last kListEndBytes, and a hash
// of the lines before "sum". Numbers are written
// in one form only, and ParseListRecord takes exactly what FormatListRecord
// makes: a record cut short, garbled or mixed from two writes is none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ListRecord {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::uint32_t modifiedNanos = 0;  // below 1000000000
  std::int64_t changedSeconds = 0;
  std::uint32_t changedNanos = 0;
  std::uint64_t endsHash = 0;
  bool operator==(const ListRecord&) const = default;
};

// No record is longer (every number at its longest).
inline constexpr std::size_t kListRecordMaxBytes = 256;
// The bytes at each end of the list that the record's hash covers.
inline constexpr std::size_t kListEndBytes = 1 << 16;

std::string FormatListRecord(const ListRecord& record);
std::optional<ListRecord> ParseListRecord(std::string_view text);

// The record's name for a list: hidden, beside it ("nodes/.oneliners.xml-checked").
std::string ListRecordName(std::string_view listName);
