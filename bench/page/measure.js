// What the terminal benchmarks measure inside the real page, in headless Chromium (serve mode)
// and in the desktop window alike: loaded before the page's own scripts, it watches every
// emulator the page creates and times what the user sees.
//
// Ends are the emulator's parser reaching a marker: an OSC 7777 sequence ("\x1b]7777;<tag>\x07")
// that a file ends with or the prompt carries, or, for a key's echo, the parsed write that holds
// the key's byte. Keys are timed from their keydown event, as the page sees it.
//
//   const b = window.__nuvrelBench;
//   const id = await b.openTerminal();
//   await b.keystrokeEcho(id, 100, press);        // press(key) types one real key
//   await b.outputRatio(id, { file, lines, line, runs: 3 });
(() => {
  const prior = window.__nuvrelTerminalHooks?.onTerminal;
  const terms = {};
  const state = {};
  const keys = [];
  const MARK = 7777;
  const encoder = new TextEncoder();

  window.__nuvrelTerminalHooks = {
    onTerminal(id, term) {
      prior?.(id, term);
      terms[id] = term;
      // idleMs: time with no write outstanding in the emulator (it waited for bytes).
      const s = {
        marks: [],
        parsed: 0,
        watch: -1,
        hits: [],
        outstanding: 0,
        idleSince: performance.now(),
        idleMs: 0,
        frames: 0, // frames the emulator drew
      };
      state[id] = s;
      term.onRender(() => s.frames++);
      term.parser.registerOscHandler(MARK, (tag) => {
        s.marks.push({ tag, t: performance.now(), parsed: s.parsed });
        return true;
      });
      const write = term.write.bind(term);
      term.write = (data, cb) => {
        if (s.outstanding++ === 0) s.idleMs += performance.now() - s.idleSince;
        write(data, () => {
          const t = performance.now();
          if (--s.outstanding === 0) s.idleSince = t;
          s.parsed += data.length;
          if (s.watch >= 0 && typeof data !== "string") {
            for (
              let at = data.indexOf(s.watch);
              at >= 0;
              at = data.indexOf(s.watch, at + 1)
            )
              s.hits.push(t);
          }
          cb?.();
        });
      };
    },
  };
  document.addEventListener("keydown", (e) => keys.push(e.timeStamp), true);

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function until(probe, what, ms = 30_000) {
    const end = performance.now() + ms;
    for (;;) {
      const v = probe();
      if (v) return v;
      if (performance.now() > end)
        throw new Error(`timed out waiting for ${what}`);
      await sleep(2);
    }
  }
  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s.length === 0 ? NaN : s[Math.floor((s.length - 1) / 2)];
  };
  const percentile = (xs, p) => {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
  };
  const summary = (xs) => ({
    n: xs.length,
    median_ms: +median(xs).toFixed(2),
    p99_ms: +percentile(xs, 99).toFixed(2),
    max_ms: +Math.max(...xs).toFixed(2),
  });

  /** The emulator's idle time so far, up to `t`. */
  const idleAt = (s, t) =>
    s.idleMs + (s.outstanding === 0 ? Math.max(0, t - s.idleSince) : 0);

  /** Waits for the next mark `tag` after `from` marks; its time. */
  async function nextMark(id, tag, from, ms) {
    const s = state[id];
    const m = await until(
      () => s.marks.slice(from).find((x) => x.tag === tag),
      `the mark ${tag}`,
      ms,
    );
    return m;
  }

  /** Runs a shell command line and waits for the prompt mark after it. */
  async function run(id, command, ms = 60_000) {
    const from = state[id].marks.length;
    terms[id].input(`${command}\r`, true);
    return nextMark(id, "prompt", from, ms);
  }

  async function openTerminal() {
    const known = new Set(Object.keys(terms));
    const button = await until(
      () => document.querySelector('button[title="새 로컬 터미널"]'),
      "the new terminal button",
    );
    button.click();
    const id = await until(
      () => Object.keys(terms).find((k) => !known.has(k)),
      "a new terminal",
    );
    await until(() => state[id].parsed > 0, "a prompt");
    // The prompt carries a mark, so every later command can wait for its end.
    terms[id].input(`PS1='\\[\\e]${MARK};prompt\\a\\]$ '\r`, true);
    await nextMark(id, "prompt", 0, 30_000);
    await sleep(1000); // the start-up re-fits settle
    return id;
  }

  /**
   * `count` keys typed one after another into `stty raw -echo; cat -u`: keydown to echo, or,
   * when `press` resolves to a time (the page's clock), from then.
   */
  async function keystrokeEcho(id, count, press) {
    const s = state[id];
    const from = s.marks.length;
    terms[id].input(
      `stty raw -echo isig; printf '\\e]${MARK};cat\\a'; cat -u; stty sane\r`,
      true,
    );
    await nextMark(id, "cat", from, 30_000);
    await sleep(300);
    const out = [];
    const letters = "abcdefghijklmnopqrstuvwxyz";
    for (let i = 0; i < count; i++) {
      const key = letters[i % letters.length];
      s.watch = key.charCodeAt(0);
      s.hits = [];
      const k0 = keys.length;
      const sent = await press(key);
      await until(
        () => keys.length > k0 && s.hits.length > 0,
        `the echo of key ${i}`,
        5000,
      );
      out.push(s.hits[0] - (typeof sent === "number" ? sent : keys[k0]));
      s.watch = -1;
      await sleep(5 + (i % 7)); // not in step with the frames
    }
    await press("Control+c");
    await nextMark(id, "prompt", from, 10_000);
    // The interrupt ends the whole line, so its own `stty sane` never ran: later parts need the
    // terminal's echo back.
    await run(id, "stty sane");
    return summary(out);
  }

  /** A key typed while `yes` floods the screen: keydown until its echo is parsed. */
  async function typingDuringFlood(id, samples, press) {
    const s = state[id];
    const from = s.marks.length;
    const base = s.parsed;
    terms[id].input("yes\r", true);
    await until(() => s.parsed - base > 16 * 1024 * 1024, "the flood", 60_000);
    const out = [];
    for (let i = 0; i < samples; i++) {
      s.watch = "Q".charCodeAt(0);
      s.hits = [];
      const k0 = keys.length;
      await press("Shift+KeyQ");
      await until(
        () => keys.length > k0 && s.hits.length > 0,
        `the echo of key ${i}`,
        30_000,
      );
      out.push(s.hits[0] - keys[k0]);
      s.watch = -1;
      await sleep(200);
    }
    const k0 = keys.length;
    await press("Control+c");
    const prompt = await nextMark(id, "prompt", from, 30_000);
    await run(id, "clear");
    return {
      echo: summary(out),
      samples_ms: out.map((x) => Math.round(x)),
      prompt_after_ctrl_c_ms: +(prompt.t - keys[k0]).toFixed(1),
    };
  }

  /** Ctrl+C in `seq 1 100000000` once it floods: keydown until the prompt's mark is parsed. */
  async function interruptFlood(id, runs, press) {
    const s = state[id];
    const out = [];
    for (let i = 0; i < runs; i++) {
      const from = s.marks.length;
      const base = s.parsed;
      terms[id].input("seq 1 100000000\r", true);
      await until(() => s.parsed - base > 8 * 1024 * 1024, "the flood", 60_000);
      const k0 = keys.length;
      await press("Control+c");
      const prompt = await nextMark(id, "prompt", from, 60_000);
      out.push(prompt.t - keys[k0]);
      await run(id, "clear");
    }
    return summary(out);
  }

  // The limit side: the same bytes from memory, fed as the page feeds its emulator at its best:
  // at each frame, everything not yet written, while at most `inFlight` bytes wait to be parsed.
  function feedFromMemory(term, bytes, inFlight) {
    return new Promise((resolve) => {
      let at = 0;
      let pending = 0;
      const frame = () => {
        if (at < bytes.length && pending < inFlight) {
          const piece = bytes.subarray(
            at,
            Math.min(bytes.length, at + inFlight - pending),
          );
          at += piece.length;
          pending += piece.length;
          term.write(piece, () => {
            pending -= piece.length;
          });
        }
        if (at < bytes.length) requestAnimationFrame(frame);
        else resolve();
      };
      frame();
    });
  }

  /**
   * The same output two ways, alternating, `runs` times each: `cat` of the file through the
   * session, and the same bytes (as the pty passes them) written from memory. Each ends when the
   * parser reaches the file's end mark; the byte counts are checked against the file. One run
   * of each side comes first and is not counted: the emulator's first floods are slower.
   */
  async function outputRatio(id, { file, lines, line, runs }) {
    const s = state[id];
    const term = terms[id];
    const shownLine = encoder.encode(line.replace("\n", "\r\n"));
    const endMark = encoder.encode(`\x1b]${MARK};end\x07`);
    const shown = shownLine.length * lines + endMark.length;
    const memory = new Uint8Array(shown);
    for (let i = 0; i < lines; i++) memory.set(shownLine, i * shownLine.length);
    memory.set(endMark, shownLine.length * lines);

    const results = {
      cat_ms: [],
      memory_ms: [],
      cat_bytes: [],
      memory_bytes: [],
      cat_idle_ms: [],
      memory_idle_ms: [],
      cat_frames: [],
      memory_frames: [],
    };
    for (let r = -1; r < runs; r++) {
      // Each run swaps which side goes first, so neither always meets a warmer emulator.
      for (const side of r % 2 === 0 ? ["cat", "memory"] : ["memory", "cat"]) {
        await run(id, "clear");
        const from = s.marks.length;
        const base = s.parsed;
        const t0 = performance.now();
        const idle0 = idleAt(s, t0);
        const frames0 = s.frames;
        if (side === "cat") term.input(`cat ${file}\r`, true);
        else void feedFromMemory(term, memory, 4 * 1024 * 1024);
        const end = await nextMark(id, "end", from, 600_000);
        const idle = idleAt(s, end.t) - idle0;
        // Every byte of the file reached the parser (for cat, with the command's echo).
        await until(() => s.parsed - base >= shown, "the last write", 10_000);
        if (side === "cat") await nextMark(id, "prompt", from, 60_000);
        if (r < 0) continue;
        results[`${side}_ms`].push(end.t - t0);
        results[`${side}_bytes`].push(s.parsed - base);
        results[`${side}_idle_ms`].push(Math.round(idle));
        results[`${side}_frames`].push(s.frames - frames0);
      }
    }
    const cat = median(results.cat_ms);
    const mem = median(results.memory_ms);
    return {
      mib: +(shown / 1048576).toFixed(1),
      cat_ms: results.cat_ms.map((x) => Math.round(x)),
      memory_ms: results.memory_ms.map((x) => Math.round(x)),
      cat_median_ms: Math.round(cat),
      memory_median_ms: Math.round(mem),
      ratio: +(mem / cat).toFixed(3),
      shown_bytes: shown,
      cat_idle_ms: results.cat_idle_ms,
      memory_idle_ms: results.memory_idle_ms,
      cat_frames: results.cat_frames,
      memory_frames: results.memory_frames,
      cat_bytes: results.cat_bytes,
      memory_bytes: results.memory_bytes,
    };
  }

  window.__nuvrelBench = {
    terms,
    state,
    openTerminal,
    run,
    keystrokeEcho,
    typingDuringFlood,
    interruptFlood,
    outputRatio,
  };
})();
