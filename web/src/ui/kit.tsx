// Small building blocks every pane shares: loading a command's reply, listening to an event,
// and the labelled controls.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import { client, type Reply } from "../bridge/client";
import type { CommandArgs, CommandName, ReplyOf } from "../bridge/commands";
import type { EventName, EventPayloads } from "../bridge/events";

export type Load<T> = { state: "loading" } | { state: "ready"; value: T } | { state: "failed"; sentence: string };

// Calls a command when the pane opens (and on reload); the pane renders what came back.
export function useCommand<K extends CommandName>(name: K, args?: CommandArgs[K], deps: unknown[] = []) {
  const [load, setLoad] = useState<Load<ReplyOf<K>>>({ state: "loading" });
  const seq = useRef(0);
  const reload = useCallback(async () => {
    const mine = ++seq.current;
    const r = await (client.invoke as (n: K, a?: CommandArgs[K]) => Promise<Reply<ReplyOf<K>>>)(name, args);
    if (mine !== seq.current) return;
    setLoad(r.ok ? { state: "ready", value: r.value } : { state: "failed", sentence: r.sentence });
  }, [name, JSON.stringify(args), ...deps]);
  // Asked before the pane is first painted, so a quick reply draws with it and "Loading…"
  // flashes only when the core takes its time.
  useLayoutEffect(() => {
    void reload();
  }, [reload]);
  // A value set from an event is newer than any answer still on its way: that answer is dropped.
  const set = useCallback((value: ReplyOf<K>) => {
    ++seq.current;
    setLoad({ state: "ready", value });
  }, []);
  return { load, reload, set };
}

export function useEvent<E extends EventName>(name: E, fn: (payload: EventPayloads[E]) => void) {
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    void client.listen(name, (p) => latest.current(p)).then((s) => {
      if (gone) s();
      else stop = s;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [name]);
}

// Runs one action at a time and keeps its failure sentence to show beside the control.
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const run = useCallback(async <T,>(call: () => Promise<Reply<T>>, ok?: (value: T) => void) => {
    setBusy(true);
    setFailure(null);
    const r = await call();
    setBusy(false);
    if (r.ok) ok?.(r.value);
    else setFailure(r.sentence);
    return r;
  }, []);
  return { busy, failure, run, clear: () => setFailure(null), fail: (sentence: string) => setFailure(sentence) };
}

export function Failure({ sentence }: { sentence: string | null | undefined }) {
  if (!sentence) return null;
  return (
    <p class="failure" role="alert">
      {sentence}
    </p>
  );
}

export function Loading() {
  return (
    <p class="muted" role="status">
      Loading…
    </p>
  );
}

// Renders a loaded reply, its failure sentence, or a quiet loading line.
export function Loaded<T>({ load, children }: { load: Load<T>; children: (value: T) => ComponentChildren }) {
  if (load.state === "loading") return <Loading />;
  if (load.state === "failed") return <Failure sentence={load.sentence} />;
  return <>{children(load.value)}</>;
}

// `sticky`: the header and its actions stay at the top while the pane scrolls under them.
export function PaneHeader({ title, subtitle, children, sticky }: { title: string; subtitle?: string; children?: ComponentChildren; sticky?: boolean }) {
  return (
    <header class={sticky ? "pane-header sticky" : "pane-header"}>
      <div>
        <h1 id="pane-title" tabIndex={-1}>
          {title}
        </h1>
        {subtitle && <p class="muted">{subtitle}</p>}
      </div>
      {children && <div class="pane-actions">{children}</div>}
    </header>
  );
}

export function Section({ title, children, id }: { title: string; children: ComponentChildren; id?: string }) {
  const hid = useId();
  return (
    <section class="section" aria-labelledby={hid} id={id}>
      <h2 id={hid}>{title}</h2>
      <div class="card">{children}</div>
    </section>
  );
}

export function Row({ label, hint, children, labelFor }: { label: string; hint?: ComponentChildren; children?: ComponentChildren; labelFor?: string }) {
  return (
    <div class="row">
      <div class="row-text">
        {labelFor ? (
          <label class="row-label" for={labelFor}>
            {label}
          </label>
        ) : (
          <span class="row-label">{label}</span>
        )}
        {hint && <span class="row-hint">{hint}</span>}
      </div>
      {children && <div class="row-control">{children}</div>}
    </div>
  );
}

export function Switch({ label, checked, onChange, disabled, hint, testId }: {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
  disabled?: boolean;
  hint?: ComponentChildren;
  testId?: string;
}) {
  const id = useId();
  return (
    <Row label={label} hint={hint} labelFor={id}>
      <button
        id={id}
        type="button"
        role="switch"
        class="switch"
        aria-checked={checked}
        disabled={disabled}
        data-testid={testId}
        onClick={() => onChange(!checked)}
      >
        <span class="switch-knob" aria-hidden="true" />
      </button>
    </Row>
  );
}

export function Select<T extends string>({ label, value, options, onChange, disabled, hint, testId }: {
  label: string;
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (v: T) => void;
  disabled?: boolean;
  hint?: ComponentChildren;
  testId?: string;
}) {
  const id = useId();
  return (
    <Row label={label} hint={hint} labelFor={id}>
      <select id={id} value={value} disabled={disabled} data-testid={testId} onChange={(e) => onChange((e.target as HTMLSelectElement).value as T)}>
        {options.map(([v, text]) => (
          <option value={v} key={v}>
            {text}
          </option>
        ))}
      </select>
    </Row>
  );
}

// A text field that sends its value when the user confirms it (Enter or the button).
export function TextSetting({ label, value, onSave, placeholder, hint, testId, secret }: {
  label: string;
  value: string;
  onSave: (v: string) => void;
  placeholder?: string;
  hint?: ComponentChildren;
  testId?: string;
  secret?: boolean;
}) {
  const id = useId();
  const [draft, setDraft] = useState(value);
  // A stored value that arrives while the user is typing (the pane's settings came late, or
  // another window changed them) leaves what they typed; an untouched field follows it.
  const shown = useRef(value);
  useEffect(() => {
    setDraft((d) => (d === shown.current ? value : d));
    shown.current = value;
  }, [value]);
  return (
    <Row label={label} hint={hint} labelFor={id}>
      <form
        class="inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          onSave(draft);
        }}
      >
        <input
          id={id}
          type={secret ? "password" : "text"}
          value={draft}
          placeholder={placeholder}
          data-testid={testId}
          autoComplete="off"
          spellcheck={false}
          onInput={(e) => setDraft((e.target as HTMLInputElement).value)}
        />
        <button type="submit" class="button" disabled={draft === value && !secret}>
          Save
        </button>
      </form>
    </Row>
  );
}

export function Empty({ children }: { children: ComponentChildren }) {
  return <p class="empty">{children}</p>;
}

export function formatBytes(n: number | null | undefined): string {
  if (n == null) return "—";
  const units = ["bytes", "KB", "MB", "GB"];
  let v = n;
  let i = 0;
  while (v >= 1000 && i < units.length - 1) {
    v /= 1000;
    i++;
  }
  return i === 0 ? `${v} bytes` : `${v.toFixed(v < 10 ? 1 : 0)} ${units[i]}`;
}

// Made once: a formatter is costly to make and a list formats many times.
let timeFormat: Intl.DateTimeFormat | undefined;
let dateFormat: Intl.DateTimeFormat | undefined;

// Making the first formatter loads the locale's data; done while the window is idle, the first
// list that shows times does not wait for it.
export function warmFormatters() {
  formatWhen(0);
}

export function formatWhen(unixMs: number, now = Date.now()): string {
  timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
  dateFormat ??= new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short", year: "numeric" });
  const d = new Date(unixMs);
  const n = new Date(now);
  const sameDay = d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth() && d.getDate() === n.getDate();
  const time = timeFormat.format(d);
  return sameDay ? `Today, ${time}` : `${dateFormat.format(d)}, ${time}`;
}

export function formatDuration(ms: number): string {
  // A gap of a few hundred milliseconds is still a gap: "0 s" would say nothing happened.
  if (ms > 0 && ms < 500) return "under 1 s";
  const s = Math.round(ms / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  if (h) return `${h} h ${m} min`;
  if (m) return sec ? `${m} min ${sec} s` : `${m} min`;
  return `${sec} s`;
}

// A modal dialog: focus moves in and stays inside, Escape or a click outside closes it, and
// focus returns where it was.
export function Dialog({ title, onClose, children, testId, wide }: { title: string; onClose: () => void; children: ComponentChildren; testId?: string; wide?: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  const hid = useId();
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    box.current?.querySelector<HTMLElement>("button, [href], input, select, textarea")?.focus({ preventScroll: true });
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") close.current();
      if (e.key === "Tab" && box.current) {
        const f = [...box.current.querySelectorAll<HTMLElement>("button:not(:disabled), a[href], input, select, textarea")];
        if (!f.length) return;
        const i = f.indexOf(document.activeElement as HTMLElement);
        if (e.shiftKey && i <= 0) { e.preventDefault(); f[f.length - 1].focus(); }
        else if (!e.shiftKey && i === f.length - 1) { e.preventDefault(); f[0].focus(); }
      }
    };
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("keydown", key);
      before?.focus?.();
    };
  }, []);
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && close.current()}>
      <div class={wide ? "dialog wide" : "dialog"} role="dialog" aria-modal="true" aria-labelledby={hid} ref={box} data-testid={testId}>
        <h2 id={hid}>{title}</h2>
        {children}
      </div>
    </div>
  );
}

// A long text the user may read but not edit, shown on request.
export function Disclosure({ summary, children, onOpen }: { summary: string; children: ComponentChildren; onOpen?: () => void }) {
  return (
    <details class="disclosure" onToggle={(e) => (e.currentTarget as HTMLDetailsElement).open && onOpen?.()}>
      <summary>{summary}</summary>
      <div class="disclosure-body">{children}</div>
    </details>
  );
}

// Copies text to the clipboard; answers the failure to show, or null.
export async function copyText(text: string): Promise<string | null> {
  try {
    await navigator.clipboard.writeText(text);
    return null;
  } catch {
    // Pages the program serves itself may have no clipboard object; the editing command works there.
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.className = "visually-hidden";
    document.body.append(area);
    area.select();
    const copied = document.execCommand("copy");
    area.remove();
    return copied ? null : "The clipboard could not be written. Select the text and copy it instead.";
  }
}

export function utcOffsetMinutes() {
  return -new Date().getTimezoneOffset() || 0;
}

// Minutes and seconds into a meeting.
export function formatOffset(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const mm = String(Math.floor((s % 3600) / 60)).padStart(h ? 2 : 1, "0");
  const ss = String(s % 60).padStart(2, "0");
  return h ? `${h}:${mm}:${ss}` : `${mm}:${ss}`;
}

export const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;
