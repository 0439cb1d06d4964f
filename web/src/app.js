// The smallest page that proves the path: it loads from the asset table under its policy,
// calls a command and shows the reply, and shows the events it hears.
const root = document.getElementById("root");
const bridge = window.velto;
const label = bridge ? bridge.label : "main";

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  for (const c of children) e.append(c);
  return e;
}

function card(title, id) {
  return el("div", { class: "card" }, el("h2", {}, title), el("code", { id }, "…"));
}

if (label === "overlay") {
  document.body.className = "overlay";
  const bars = el("div", { class: "bars" });
  [10, 18, 12, 22, 8, 16, 11].forEach((h) => bars.append(el("span", { style: `height:${h}px` })));
  root.append(el("div", { class: "overlay-view" },
    el("div", { class: "pill", id: "pill", "data-window-shape": "" }, el("div", { class: "dot" }), el("span", { id: "state" }, "Listening…"), bars)));
} else {
  document.body.className = "main";
  const logo = el("img", { src: "/icon.svg", alt: "" });
  root.append(el("div", { class: "main-view" },
    el("h1", {}, logo, "Velto"),
    el("p", {}, "Dictation, meetings and assistant access, on this machine."),
    card("Window material", "reply"),
    card("Last event", "event")));
}

async function start() {
  if (!bridge) return;
  const shown = (id, text) => { const n = document.getElementById(id); if (n) n.textContent = text; };
  const seen = (name) => (payload) => {
    shown("event", `${name} ${JSON.stringify(payload)}`);
    document.body.dataset.lastEvent = `${name} ${JSON.stringify(payload)}`;
  };
  for (const name of ["app-navigate", "settings-changed", "dictation-state"]) await bridge.listen(name, seen(name));
  try {
    const material = await bridge.invoke(label === "overlay" ? "get_applied_overlay_material" : "get_applied_window_material");
    shown("reply", String(material));
    document.body.dataset.reply = String(material);
  } catch (err) {
    shown("reply", `error: ${err}`);
    document.body.dataset.reply = `error: ${err}`;
  }
  document.body.dataset.ready = "1";
}

start();
