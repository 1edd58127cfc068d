// The hub's HTTP interface: GET and POST of /api/quipwall.xml.
//
// GET answers the wall held in memory, with its entity tag, or 304 when the
// client's If-None-Match names that tag. POST takes a one-liner from an
// account (HTTP Basic) and answers 201 with its id once it is committed;
// every refusal is a status with a one-line reason (401 with a
// WWW-Authenticate challenge, 400, 413, 415, 429, 503).
#pragma once

#include <httplib.h>

#include "hub/edge/credentials.h"
#include "hub/edge/post_writer.h"
#include "hub/edge/reader_pool.h"
#include "hub/edge/wall_cache.h"

inline constexpr const char* kWallPath = "/api/quipwall.xml";

struct HubService {
  ReaderPool& readers;
  WallCache& wall;
  CredentialVerifier& verifier;
  PostWriter& writer;
  RateLimits limits;
};

void InstallHubRoutes(httplib::Server& server, HubService& service);
