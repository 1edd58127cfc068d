// Files a door makes in a node directory while it runs as root (a sysop who
// tries a node by hand, a host that runs its doors as root) are given to the
// directory's owner, so the next call under the BBS's own user can still
// append to its log, replace its list and post script and take its socket.
//
// Only a file this process has just made or opened is given away, and only
// while it is root's with a single link: looked at through its descriptor
// where it has one, so a name swapped meanwhile gives no other file away.
// Outside root, and in a directory root owns, nothing is changed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Whom root's new files in `dir` go to: dir's owner and group, when this
// process is root and dir is another user's; nullopt otherwise.
std::optional<FileOwner> OwnerToGiveTo(const std::string& dir);

// Gives the regular file open as fd, which lies in dir, to dir's owner.
void GiveToDirectoryOwner(int fd, const std::string& dir);

// Gives the socket `name` in the working directory (a socket's descriptor is
// not its file) to `owner`, what OwnerToGiveTo(".") gave, while it is still
// the file dev/ino.
void GiveSocketToDirectoryOwner(const char* name, dev_t dev, ino_t ino,
                                const std::optional<FileOwner>& owner);
