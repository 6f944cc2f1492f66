-- wrk script of the relay benchmark: every request is one "tools/call" of the "echo" tool.
-- Extra headers (the relay's token, the SDK server's session) come from
-- NUVREL_BENCH_HEADERS, one "Name: value" a line. A reply counts only when it is a 200 that
-- carries the echoed text; the last line printed sums up every thread's replies.
wrk.method = "POST"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call",'
  .. '"params":{"name":"echo","arguments":{"text":"bench"}}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json, text/event-stream"
for name, value in (os.getenv("NUVREL_BENCH_HEADERS") or ""):gmatch("([^:\n]+):%s*([^\n]*)") do
  wrk.headers[name] = value
end

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  good, bad, bytes = 0, 0, 0
end

function response(status, headers, body)
  if status == 200 and body:find('"bench"', 1, true) then
    good = good + 1
    bytes = bytes + #body
  else
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local g, b, n = 0, 0, 0
  for _, thread in ipairs(threads) do
    g = g + thread:get("good")
    b = b + thread:get("bad")
    n = n + thread:get("bytes")
  end
  io.write(string.format("nuvrel-bench good=%d bad=%d bytes=%d us=%d p50=%d p99=%d\n", g, b, n,
    summary.duration, latency:percentile(50), latency:percentile(99)))
end
