// The command and event bridge of our own pages, run before any page script. Calls go to the
// core through the "velto" message handler with the token the shell gave this top frame.
(() => {
  const boot = window.__veltoBoot;
  delete window.__veltoBoot;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
  if (!boot || !handler) return;
  const post = (message) => handler.postMessage(JSON.stringify(message));
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      post({ token: boot.token, id, cmd: String(cmd), args: args === undefined ? {} : args });
    });
  }

  Object.defineProperty(window, "__veltoReply", {
    value: (id, ok, payload) => {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(payload); else call.reject(payload);
    },
  });

  Object.defineProperty(window, "__veltoEvent", {
    value: (name, payload) => {
      for (const fn of listeners.get(name) || []) {
        try { fn(payload); } catch (e) { console.error(e); }
      }
    },
  });

  // The handler is in place before the core hears of it: the shell runs the listen off the main
  // thread, so the first events can come before its reply.
  async function listen(event, fn) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(fn);
    try {
      await invoke("plugin:event|listen", { event });
    } catch (e) {
      listeners.get(event).delete(fn);
      throw e;
    }
    return async () => {
      listeners.get(event).delete(fn);
      await invoke("plugin:event|unlisten", { event });
    };
  }

  // Links that ask for a new window open in the user's browser, through the opener's allow list.
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch (_) { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: a.href }).catch(() => {});
  });

  window.velto = Object.freeze({ invoke, listen, label: boot.label });
})();
