/*
 * Checks that the cached wall document is rendered again only after the stored posts change, even
 * when the change comes through a second connection to the same database file.
 */
#include "hub/edge/wall_cache.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

TEST(WallCache, RendersOncePerChangeWhoeverMadeIt) {
  TempDir dir;
  std::string error;
  auto server = HubStore::Open(dir.File("hub.sqlite"), OpenMode::CreateIfMissing, error);
  // MustExist succeeds only because the open above has already created the file, so the two opens
  // cannot be swapped.
  auto commandLine = HubStore::Open(dir.File("hub.sqlite"), OpenMode::MustExist, error);
  ASSERT_TRUE(server && commandLine) << error;
  WallCache cache(14);

  auto first = cache.Current(*server);
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.Renders(), 1u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(cache.Current(*server), first);
  EXPECT_EQ(cache.Renders(), 1u);

  commandLine->StorePosts({PendingPost{"a", NewPost{"from outside", "x", "y"}}}, {}, 1000);
  auto second = cache.Current(*server);
  EXPECT_EQ(cache.Renders(), 2u);
  EXPECT_NE(second->body.find("<text>from outside</text>"), std::string::npos);
  EXPECT_NE(second->entityTag, first->entityTag);
  EXPECT_EQ(cache.Current(*server), second);

  commandLine->Remove(1, 2000);
  auto third = cache.Current(*server);
  EXPECT_EQ(third->body.find("from outside"), std::string::npos);
  EXPECT_EQ(third->entityTag, first->entityTag);  // the same wall, the same tag
  // Three renders: the removal brings back the first content but still counts as a change.
  EXPECT_EQ(cache.Renders(), 3u);
}

}  // namespace
