// The bridge of a page the core host serves (or the dev server, which forwards to the host):
// the same window.velto the program's own bridge (app/bridge.js) gives its pages, over the
// host's loopback calls. The run's token and the window's label come in the page's address
// (?token=…&label=overlay) and stay with the tab.
(() => {
  const params = new URLSearchParams(location.search);
  const token = params.get("token") || sessionStorage.getItem("velto-token");
  const label = params.get("label") || sessionStorage.getItem("velto-label") || "main";
  if (!token || window.velto) return;
  sessionStorage.setItem("velto-token", token);
  sessionStorage.setItem("velto-label", label);
  // The host counts what each page listens to, and forgets it when the page's stream goes.
  const page = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const headers = { "Content-Type": "application/json", "X-Velto-Token": token, "X-Velto-Page": page };

  async function invoke(cmd, args) {
    const r = await fetch("/__velto/invoke", {
      method: "POST",
      headers,
      body: JSON.stringify({ window: label, cmd: String(cmd), args: args === undefined ? {} : args }),
    });
    if (!r.ok) throw `The core host refused the call (${r.status}).`;
    const answer = await r.json();
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  // One stream for the page; a listen call goes to the core only once the stream is open, so no
  // event sent after the core heard the listen is lost.
  const listeners = new Map();
  const stream = new EventSource(`/__velto/events?token=${encodeURIComponent(token)}&page=${page}`);
  const open = new Promise((resolve) => stream.addEventListener("open", resolve, { once: true }));
  stream.addEventListener("message", (m) => {
    const { event, payload } = JSON.parse(m.data);
    for (const fn of listeners.get(event) || []) {
      try {
        fn(payload);
      } catch (e) {
        console.error(e);
      }
    }
  });

  // The handler is in place before the core hears of it: an event the core sends at once after
  // the listen may reach the page before the listen's reply does.
  async function listen(event, fn) {
    await open;
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(fn);
    await invoke("plugin:event|listen", { event });
    return async () => {
      listeners.get(event).delete(fn);
      await invoke("plugin:event|unlisten", { event });
    };
  }

  // Links that ask for a new window go through the opener's allow list, as in the program.
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(a.href);
    } catch (_) {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: a.href }).catch(() => {});
  });

  window.velto = Object.freeze({ invoke, listen, label, page });
})();
