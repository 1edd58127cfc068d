#include "app/list_check_record.h"

#include <optional>

#include "platform/cache_file.h"
#include "pure/hash64.h"
#include "pure/list_record.h"

namespace {

// The record's permission bits: read as the list is, written by its owner alone.
constexpr unsigned kRecordModeMask = 0644;
constexpr unsigned kDefaultRecordMode = 0600;

// The hash of the list's first and last kListEndBytes, seeded with its size;
// false when the list is no longer that size.
bool EndsHash(PlainInput& list, std::uint64_t size, char* scratch, std::uint64_t& hash) {
  const std::size_t n = kListEndBytes;
  if (list.ReadAt(0, scratch, n) != n) return false;
  hash = Hash64(std::string_view(scratch, n), size);
  if (list.ReadAt(size - n, scratch, n) != n) return false;
  hash = Hash64(std::string_view(scratch, n), hash);
  return true;
}

unsigned RecordMode(const PlainInput& list) {
  int bits = list.PermissionBits();
  return bits >= 0 ? static_cast<unsigned>(bits) & kRecordModeMask : kDefaultRecordMode;
}

ListRecord RecordOf(const FileVersion& v, std::uint64_t endsHash) {
  return {v.device,         v.inode,           v.size,          v.modified.seconds,
          v.modified.nanos, v.changed.seconds, v.changed.nanos, endsHash};
}

}  // namespace

ListCheckRecord::ListCheckRecord(const std::string& listName, const PlainInput& list)
    : name_(ListRecordName(listName)), version_(list.Version()), mode_(RecordMode(list)) {}

bool ListCheckRecord::Applies() const {
  return version_.size > 2 * kListEndBytes;
}

bool ListCheckRecord::Unchanged(PlainInput& list, char* scratch) {
  std::optional<std::string> text = ReadCacheFile(name_, kListRecordMaxBytes, version_.owner);
  std::optional<ListRecord> recorded = text ? ParseListRecord(*text) : std::nullopt;
  std::uint64_t hash = 0;
  if (recorded && *recorded == RecordOf(version_, recorded->endsHash) &&
      EndsHash(list, version_.size, scratch, hash) && hash == recorded->endsHash)
    return true;
  nextBegun_ =
      next_.Create(name_, mode_, Durability::kCache).ok && next_.TemporaryVersion(nextMade_);
  return false;
}

void ListCheckRecord::Save(PlainInput& list, char* scratch) {
  if (!nextBegun_) return;
  nextBegun_ = false;
  // Only a list last changed before the record began, by the same file
  // system's clock, is sure to show any later change (see the header).
  std::uint64_t hash = 0;
  bool sure = nextMade_.device == version_.device && version_.changed < nextMade_.modified;
  if (sure && EndsHash(list, version_.size, scratch, hash) &&
      next_.Write(FormatListRecord(RecordOf(version_, hash))).ok && next_.Commit().ok)
    return;
  next_.Abandon();
}
