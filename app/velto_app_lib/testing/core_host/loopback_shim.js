// What the window shell gives a page, for a page the core host serves (or the dev server, which
// forwards to the host): the boot record, WebKit's "velto" message handler and the shell's reply
// and event calls, over the host's loopback calls. The program's own bridge (app/bridge.js)
// follows in the same script and makes window.velto of them, as in the program. The run's
// token and the window's label come in the page's address (?token=…&label=overlay) and stay
// with the tab.
(() => {
  const params = new URLSearchParams(location.search);
  const token = params.get("token") || sessionStorage.getItem("velto-token");
  const label = params.get("label") || sessionStorage.getItem("velto-label") || "main";
  if (!token || window.velto) return;
  sessionStorage.setItem("velto-token", token);
  sessionStorage.setItem("velto-label", label);
  // The host counts what each page listens to, and forgets it when the page's stream goes; the
  // tests ask it by this name.
  const page = Math.random().toString(36).slice(2) + Date.now().toString(36);
  Object.defineProperty(window, "__veltoPage", { value: page });

  const stream = new EventSource(`/__velto/events?token=${encodeURIComponent(token)}&page=${page}`);
  const open = new Promise((resolve) => stream.addEventListener("open", resolve, { once: true }));
  stream.addEventListener("message", (m) => {
    const { event, payload } = JSON.parse(m.data);
    window.__veltoEvent && window.__veltoEvent(event, payload);
  });

  async function call(message) {
    const { token: given, id, cmd, args } = JSON.parse(message);
    // The stream hears only what the core sends once it is open: a listen that reached the
    // core before would lose the events sent at once after it.
    if (cmd === "plugin:event|listen") await open;
    let ok = false;
    let payload;
    try {
      const r = await fetch("/__velto/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Velto-Token": given, "X-Velto-Page": page },
        body: JSON.stringify({ window: label, cmd, args }),
      });
      if (r.ok) {
        const answer = await r.json();
        ok = answer.ok;
        payload = ok ? answer.value : answer.error;
      } else {
        payload = `The core host refused the call (${r.status}).`;
      }
    } catch (_) {
      payload = "The core host could not be reached.";
    }
    window.__veltoReply && window.__veltoReply(id, ok, payload);
  }

  window.__veltoBoot = { token, label };
  window.webkit = { messageHandlers: { velto: { postMessage: (message) => void call(message) } } };
})();
