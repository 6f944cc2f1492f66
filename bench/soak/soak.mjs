// A long mixed load on the program in serve mode, sampling what it holds: its resident memory
// (and the anonymous part of it), descriptors and threads, every 10 s. The mix, as a user gives
// it all at once:
//   - local shells printing in bursts (`seq` of a random length, then a pause of up to 5 s);
//   - SSH sessions to the test sshd (key login), each printing a line every few seconds;
//   - a port forward on each SSH session to a loopback echo server of the soak's own, a client
//     pushing bytes through it continuously at a modest rate (checked as they come back), and
//     every 10 s a short connection through each (a request and its answer, then closed);
//   - the MCP relay, an agent in a local terminal calling (MCP SDK client, with the relay token
//     of its terminal) the tools of a stdio and a Streamable HTTP MCP server of the SDK, in turn;
//   - the page in headless Chromium loaded again every 30 s (each load watches every session
//     again and draws its recent output).
// Every sample also says that the mix runs: calls answered, bytes echoed through the forwards,
// SSH sessions running. At the end: the growth over the last 30 minutes and over the second
// half. Goal: flat after the first 10 minutes (at most 2 MiB of memory over the last 30, the
// descriptors and threads flat).
//
//   cd ui && NUVREL_BIN=../build/ci/app/nuvrel ../scripts/with-test-services \
//     node ../bench/soak/soak.mjs [--minutes 40] [--shells 12] [--ssh 2] [--calls 20] \
//       [--forward-kib 64]
// What holds the memory while it runs: bench/soak/heap_arenas.sh <the program's pid>.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { openBareWorkbench } from "../page/bare-chromium.mjs";
import { load } from "../page/measured-page.mjs";
import { echoOnce, pushThrough, startEchoServer } from "./forward_traffic.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at < 0 ? fallback : Number(args[at + 1]);
};
const MINUTES = option("--minutes", 40);
const SHELLS = option("--shells", 12);
const SSH_SESSIONS = option("--ssh", 2);
const CALLS_PER_SECOND = option("--calls", 20);
const FORWARD_KIB = option("--forward-kib", 64);
// --calls 0: no relay and no agent (the relay's port is one for the machine).
const RELAY = CALLS_PER_SECOND > 0;
const SAMPLE_MS = 10_000;
const RELOAD_MS = 30_000;
const CHURN_MS = 10_000;
const RELAY_PORT = 9800;
const NPM = path.resolve(
  import.meta.dirname,
  "../../core/tests/mcp/npm/node_modules",
);
const HERE = import.meta.dirname;
const TOOLS = { stdio: "soak_echo_stdio", http: "soak_echo_http" };
const ssh = {
  port: Number(process.env.NUVREL_TEST_SSH_PORT ?? 0),
  user: process.env.NUVREL_TEST_SSH_USER,
  key: process.env.NUVREL_TEST_SSH_KEY,
};
if (!ssh.port || !ssh.key)
  throw new Error("needs the test sshd: run under scripts/with-test-services");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(probe, what, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

function procSample(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kib = (text, name) =>
    Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)[1]);
  return {
    rss_mib: +(kib(status, "VmRSS") / 1024).toFixed(1),
    anon_mib: +(kib(rollup, "Anonymous") / 1024).toFixed(1),
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    threads: kib(status, "Threads"),
  };
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "nuvrel-soak-"));
const agentStatus = path.join(work, "agent.json");
const w = await openBareWorkbench();
const pid = w.app.process.pid;

/** A command over the page's own origin, as the page's calls travel; its `ok` value. */
async function ipc(cmd, cmdArgs = {}) {
  const reply = await w.evaluate(
    ({ cmd, cmdArgs }) =>
      new Promise((resolve, reject) => {
        const secret = sessionStorage.getItem("nuvrel-secret");
        const ws = new WebSocket(
          `ws://${location.host}/ipc?secret=${secret}&label=main`,
        );
        ws.onerror = () => reject(new Error("websocket failed"));
        ws.onopen = () =>
          ws.send(JSON.stringify({ id: 1, cmd, args: cmdArgs }));
        ws.onmessage = (ev) => {
          const m = JSON.parse(ev.data);
          if (m.id !== 1) return;
          ws.close();
          resolve("ok" in m ? { ok: m.ok } : { error: m.error });
        };
      }),
    { cmd, cmdArgs },
  );
  if ("error" in reply)
    throw new Error(`${cmd}: ${JSON.stringify(reply.error)}`);
  return reply.ok;
}

/** Answers every waiting approval for the rest of its session; how many it answered. */
async function allowWaiting() {
  const waiting = (await ipc("list_pending_approvals")) ?? [];
  for (const r of waiting)
    await ipc("respond_approval", {
      requestId: r.id,
      decision: "allow_session",
    });
  return waiting.length;
}

/** Types `line` into the terminals `ids` of the page. */
const typeInto = (ids, line) =>
  w.evaluate(
    ({ ids, line }) => {
      for (const id of ids) window.__nuvrelBench.terms[id]?.input(line, true);
    },
    { ids, line },
  );

/** In the page: an SSH session to the test sshd from the connect dialog, as a user opens one
 * (key file login); its id once its terminal is up. */
async function connectWithKey({ port, user, key }) {
  const q = (sel) => document.querySelector(sel);
  const until = async (probe, what) => {
    const end = performance.now() + 30_000;
    for (let v; !(v = probe()); await new Promise((r) => setTimeout(r, 50)))
      if (performance.now() > end)
        throw new Error(`timed out waiting for ${what}`);
    return probe();
  };
  // React reads a field's value from its input event.
  const fill = (sel, value) => {
    const el = q(sel);
    Object.getOwnPropertyDescriptor(
      HTMLInputElement.prototype,
      "value",
    ).set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const rows = () =>
    [...document.querySelectorAll("[data-session-row]")].map((e) =>
      e.getAttribute("data-session-row"),
    );
  const known = new Set(rows());
  const D = '[data-dialog="connect"]';
  q('button[title="새 SSH 연결"]').click();
  await until(() => q(D), "the connect dialog");
  fill(`${D} input[aria-label="Host"]`, "127.0.0.1");
  fill(`${D} input[aria-label="Port"]`, String(port));
  fill(`${D} input[aria-label="Username"]`, user);
  [...document.querySelectorAll(`${D} button`)]
    .find((b) => b.textContent.includes("Key File"))
    .click();
  await until(
    () => q(`${D} input[aria-label="Key file path"]`),
    "the key file field",
  );
  fill(`${D} input[aria-label="Key file path"]`, key);
  q(`${D} button[type="submit"]`).click();
  const id = await until(
    () => rows().find((r) => !known.has(r)),
    "a new session row",
  );
  await until(() => window.__nuvrelBench.terms[id], "its terminal");
  return id;
}

/** The soak's two MCP servers registered and started, and the relay. */
async function startRelayAndServers() {
  if (!(await ipc("mcp_relay_status")).running) {
    // The relay's port is one for the machine.
    await until(
      () =>
        new Promise((resolve) => {
          const probe = net.createServer();
          probe.once("error", () => resolve(false));
          probe.listen(RELAY_PORT, "127.0.0.1", () =>
            probe.close(() => resolve(true)),
          );
        }),
      `127.0.0.1:${RELAY_PORT} to be free for the relay`,
      120_000,
    );
  }
  const httpServer = spawn(
    process.execPath,
    [path.join(HERE, "mcp_server.mjs"), NPM, "http", TOOLS.http],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  children.push(httpServer);
  const httpPort = await new Promise((resolve, reject) => {
    readline
      .createInterface({ input: httpServer.stdout })
      .once("line", (l) => resolve(Number(l)));
    httpServer.once("exit", () =>
      reject(new Error("the HTTP MCP server ended")),
    );
  });
  const servers = [
    {
      id: "soak-stdio",
      name: "Soak stdio",
      transport: { type: "stdio" },
      command: process.execPath,
      args: [path.join(HERE, "mcp_server.mjs"), NPM, "stdio", TOOLS.stdio],
      autoStart: false,
    },
    {
      id: "soak-http",
      name: "Soak HTTP",
      transport: { type: "http", url: `http://127.0.0.1:${httpPort}/mcp` },
      autoStart: false,
    },
  ];
  for (const config of servers) await ipc("mcp_register_server", { config });
  await ipc("mcp_start_relay");
  for (const { id } of servers) await ipc("mcp_start_server", { serverId: id });
}

const children = [];
const pushers = [];
let echo;
const samples = [];
try {
  if (RELAY) await startRelayAndServers();

  // --- local shells, and the agent in a terminal of its own (opened while the relay runs, so
  // it holds the relay's port and a token)
  const shells = await w.evaluate(async (n) => {
    const b = window.__nuvrelBench;
    const ids = [];
    for (let i = 0; i < n; i++) ids.push(await b.openTerminal());
    return ids;
  }, SHELLS);
  const burst =
    "while :; do seq 1 $((RANDOM * 8)); sleep $((RANDOM % 5)); done\r";
  await typeInto(shells, burst);
  const agentTerm =
    RELAY && (await w.evaluate(() => window.__nuvrelBench.openTerminal()));
  const agentLine = [
    "node",
    path.join(HERE, "agent.mjs"),
    NPM,
    agentStatus,
    CALLS_PER_SECOND,
    TOOLS.stdio,
    TOOLS.http,
  ].join(" ");
  if (RELAY) await typeInto([agentTerm], `${agentLine}\r`);

  // --- SSH sessions, each with a forward to the echo server
  echo = await startEchoServer();
  const sshIds = [];
  for (let i = 0; i < SSH_SESSIONS; i++)
    sshIds.push(await w.evaluate(connectWithKey, ssh));
  const forwardPorts = [];
  for (const sessionId of sshIds) {
    const forwardId = await ipc("create_forward", {
      sessionId,
      localPort: 20000 + Math.floor(Math.random() * 20000),
      remoteHost: "127.0.0.1",
      remotePort: echo.port,
      policy: "fallback_next",
    });
    // The record's status is the page's to follow (by events): the forward works once a
    // request through it comes back.
    const forward = await until(async () => {
      const all = await ipc("list_forwards", { sessionId });
      const f = (typeof all === "string" ? JSON.parse(all) : all).find(
        (x) => x.id === forwardId,
      );
      return f && (await echoOnce(f.local_port)) && f;
    }, "a request through the forward to come back");
    forwardPorts.push(forward.local_port);
  }
  for (const port of forwardPorts)
    pushers.push(
      pushThrough(port, {
        bytesPerSecond: (FORWARD_KIB * 1024) / forwardPorts.length,
      }),
    );
  const churn = { ok: 0, failed: 0 };

  // The SSH terminals print a few lines every few seconds.
  await w.navigate(w.app.url);
  await until(
    () =>
      w.evaluate(
        (ids) => ids.every((id) => window.__nuvrelBench.terms[id]),
        sshIds,
      ),
    "the SSH sessions' terminals after a load",
  );
  await typeInto(sshIds, "while :; do date; uptime; sleep 3; done\r");

  // The agent's first calls wait on approval cards, one for each tool.
  const agent = () => {
    try {
      return JSON.parse(fs.readFileSync(agentStatus, "utf8"));
    } catch {
      return { answered: 0, failed: 0, per_tool: {} };
    }
  };
  await until(
    async () => {
      if (!RELAY) return true;
      await allowWaiting();
      const a = agent();
      return Object.values(TOOLS).every((t) => a.per_tool?.[t] > 0);
    },
    "answered calls to both MCP servers",
    60_000,
  );
  console.error(
    `# mix running: ${SHELLS} shells, ${sshIds.length} SSH sessions, forwards on ${forwardPorts.join(", ")}, agent ${JSON.stringify(agent())}`,
  );

  const startedAt = Date.now();
  const end = startedAt + MINUTES * 60_000;
  let nextReload = startedAt + RELOAD_MS;
  let nextSample = startedAt;
  let nextChurn = startedAt;
  let reloads = 0;
  let reloadFailures = 0;
  while (Date.now() < end) {
    const now = Date.now();
    if (now >= nextSample) {
      const sessions = await ipc("list_sessions").catch(() => []);
      const a = agent();
      const s = {
        minute: +((Date.now() - startedAt) / 60_000).toFixed(2),
        ...procSample(pid),
        calls_answered: a.answered,
        calls_failed: a.failed,
        forward_bytes_echoed: pushers.reduce((n, p) => n + p.counts.echoed, 0),
        forward_mismatched: pushers.reduce(
          (n, p) => n + p.counts.mismatched,
          0,
        ),
        forward_reconnects: pushers.reduce(
          (n, p) => n + p.counts.reconnects,
          0,
        ),
        short_connections: churn,
        ssh_running: sessions.filter(
          (x) =>
            sshIds.includes(x.id) &&
            JSON.stringify(x.status).includes("Running"),
        ).length,
        reloads,
        reload_failures: reloadFailures,
        load: load(),
      };
      if (a.last_error) s.agent_last_error = a.last_error;
      samples.push(s);
      console.log(JSON.stringify({ ...s, short_connections: { ...churn } }));
      nextSample += SAMPLE_MS;
      // A session grant lasts while the agent's client does; a new one asks again.
      if (RELAY) await allowWaiting().catch(() => {});
    }
    if (now >= nextChurn) {
      for (const port of forwardPorts)
        echoOnce(port).then((ok) => (ok ? churn.ok++ : churn.failed++));
      nextChurn += CHURN_MS;
    }
    if (now >= nextReload) {
      try {
        await w.navigate(w.app.url);
        reloads++;
      } catch {
        reloadFailures++;
      }
      nextReload += RELOAD_MS;
    }
    await sleep(
      Math.max(0, Math.min(nextSample, nextReload, nextChurn) - Date.now()),
    );
  }

  const last = samples[samples.length - 1];
  const growth = (from) => {
    const window = samples.filter((s) => s.minute >= from);
    const first = window[0];
    const d = (k) => +(last[k] - first[k]).toFixed(1);
    return {
      from_minute: first.minute,
      rss_mib: d("rss_mib"),
      anon_mib: d("anon_mib"),
      fds: d("fds"),
      threads: d("threads"),
      // The largest value of the window over its first: a rise that fell back is seen too.
      rss_mib_peak_over_first: +(
        Math.max(...window.map((s) => s.rss_mib)) - first.rss_mib
      ).toFixed(1),
    };
  };
  const at10 = samples.find((s) => s.minute >= 10);
  const last30 = growth(Math.max(0, MINUTES - 30));
  console.log(
    JSON.stringify({
      minutes: MINUTES,
      shells: SHELLS,
      ssh_sessions: SSH_SESSIONS,
      calls_per_second: CALLS_PER_SECOND,
      forward_kib_per_second: FORWARD_KIB,
      rss_mib_first: samples[0].rss_mib,
      rss_mib_at_10: at10?.rss_mib,
      rss_mib_last: last.rss_mib,
      last_30_minutes_growth: last30,
      second_half_growth: growth(MINUTES / 2),
      fds: [samples[0].fds, at10?.fds, last.fds],
      threads: [samples[0].threads, at10?.threads, last.threads],
      calls_answered: last.calls_answered,
      calls_failed: last.calls_failed,
      forward_bytes_echoed: last.forward_bytes_echoed,
      short_connections: churn,
      ssh_running: last.ssh_running,
      reloads: last.reloads,
      load_last: last.load,
      goal: "flat after the first 10 minutes (<= 2 MiB over the last 30, fds and threads flat)",
      met:
        MINUTES >= 40 &&
        last30.rss_mib <= 2 &&
        // A short connection open at a sample is a descriptor or two.
        last30.fds <= 2 &&
        last30.threads <= 0,
    }),
  );
} finally {
  for (const p of pushers) p.stop();
  await w.close();
  for (const c of children) c.kill("SIGTERM");
  await echo?.close();
  fs.rmSync(work, { recursive: true, force: true });
}
