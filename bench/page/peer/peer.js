// The peer's page: one emulator over one socket. Its button has the workbench's title for a new
// local terminal, so the benchmarks' measuring script opens a terminal here as it does there.
(() => {
  const key = new URLSearchParams(location.search).get("key");
  const button = document.createElement("button");
  button.title = "새 로컬 터미널";
  button.textContent = "+";
  const bar = document.getElementById("bar");
  bar.append(button);
  let count = 0;
  button.addEventListener("click", () => {
    const id = `peer-${++count}`;
    const screen = document.getElementById("screen");
    screen.replaceChildren();
    const term = new window.Terminal({
      fontSize: 14,
      scrollback: 5000,
      cursorBlink: true,
      allowProposedApi: true,
    });
    const fit = new window.FitAddon.FitAddon();
    term.loadAddon(fit);
    term.open(screen);
    fit.fit();
    window.__nuvrelTerminalHooks?.onTerminal?.(id, term);
    const ws = new WebSocket(`ws://${location.host}/pty?key=${key}`);
    ws.binaryType = "arraybuffer";
    ws.onopen = () =>
      ws.send(JSON.stringify({ resize: [term.cols, term.rows] }));
    ws.onmessage = (ev) => {
      const bytes = new Uint8Array(ev.data);
      term.write(bytes, () => ws.send(JSON.stringify({ ack: bytes.length })));
    };
    term.onData((data) => ws.send(JSON.stringify({ input: data })));
    term.focus();
  });
  // Ready: what the drivers wait for before they start.
  bar.setAttribute("data-status-bar", "");
})();
