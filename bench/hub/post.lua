-- wrk script for the hub's POST figure: one thread and one connection per
-- BBS account, each posting numbered one-liners (never the same text twice)
-- until it has stored its share, counting the answers by status.
--   wrk -t N -c N -s post.lua URL -- ACCOUNTS_FILE POSTS_PER_THREAD LABEL
-- ACCOUNTS_FILE has one base64 "name:password" per line, one per thread;
-- LABEL starts each text, so two runs never post the same one. A thread
-- that has stored its share stops; wrk itself runs until SIGINT.
local threads = {}

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  local n = 0
  for line in io.lines(args[1]) do
    if n == id then auth = line end
    n = n + 1
  end
  limit = tonumber(args[2])
  label = args[3]
  created, refused = 0, 0
  counter = 0
  wrk.method = "POST"
  wrk.headers["Authorization"] = "Basic " .. auth
  wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
end

function request()
  counter = counter + 1
  return wrk.format(nil, nil, nil, "oneliner=" .. label .. "%20" .. id .. "%20post%20" .. counter ..
                    "&alias=Bencher&bbsname=Bench%20BBS%20" .. id)
end

function response(status, headers, body)
  if status == 201 then created = created + 1 else refused = refused + 1 end
  if created >= limit then wrk.thread:stop() end
end

function done(summary, latency, requests)
  local c, r = 0, 0
  for _, t in ipairs(threads) do
    c = c + t:get("created")
    r = r + t:get("refused")
  end
  io.write(string.format("CREATED %d REFUSED %d\n", c, r))
end
