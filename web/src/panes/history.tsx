// The dictation history: the recent dictations the core keeps, searchable, each with its texts
// on demand. The list draws only the rows in view, so a long history stays quick.
import { Component } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { client } from "../bridge/client";
import type { DiagnosticsTraceRow, DictationOutcome, HistoryTexts } from "../bridge/records";
import { Empty, Failure, Loaded, PaneHeader, formatWhen, plural, useAction, useCommand, useEvent } from "../ui/kit";
import { visibleRange } from "../ui/virtual";

const ROW = 64;
export const OUTCOME_LABEL: Record<DictationOutcome, string> = {
  pasted: "Typed",
  clipboard_fallback: "On clipboard",
  failed: "Failed",
  cleanup_only: "Cleaned up",
  no_speech: "No speech",
};

type Texts = Record<string, HistoryTexts | { failure: string }>;

export function matches(row: DiagnosticsTraceRow, texts: HistoryTexts | { failure: string } | undefined, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const hay = [OUTCOME_LABEL[row.outcome], row.inputDevice ?? "", row.failureError ?? ""];
  if (texts && !("failure" in texts)) hay.push(texts.cleanedText ?? "", texts.rawText ?? "");
  return hay.some((t) => t.toLowerCase().includes(q));
}

export function History() {
  const snap = useCommand("get_diagnostics_snapshot");
  // Sent once the dictation's row is stored, which is after the overlay's last stage.
  useEvent("history-changed", () => void snap.reload());
  return (
    <>
      <PaneHeader title="History" subtitle="Your recent dictations, newest first." />
      <Loaded load={snap.load}>{(s) => <HistoryList rows={s.historyTraces} />}</Loaded>
    </>
  );
}

function HistoryList({ rows }: { rows: DiagnosticsTraceRow[] }) {
  const [query, setQuery] = useState("");
  // Texts arrive one call each; they are kept aside and shown together once a frame.
  const texts = useRef(new Map<string, Texts[string]>());
  const [textsSeen, setTextsSeen] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);
  const asked = useRef(new Set<string>());
  const flush = useRef(0);

  const fetchTexts = (ids: string[]) => {
    for (const id of ids) {
      if (asked.current.has(id)) continue;
      asked.current.add(id);
      void client.invoke("get_diagnostics_history_entry", { traceId: id }).then((r) => {
        texts.current.set(id, r.ok ? r.value : { failure: r.sentence });
        if (!flush.current) {
          flush.current = requestAnimationFrame(() => {
            flush.current = 0;
            setTextsSeen(texts.current.size);
          });
        }
      });
    }
  };
  useEffect(() => () => cancelAnimationFrame(flush.current), []);

  const q = query.trim();
  const shown = useMemo(() => (q ? rows.filter((r) => matches(r, texts.current.get(r.traceId), q)) : rows), [rows, q, q ? textsSeen : 0]);
  // A search reads every kept text once, so it can find what is not yet on screen.
  useEffect(() => {
    if (q && rows.length <= 500) fetchTexts(rows.filter((r) => r.hasText).map((r) => r.traceId));
  }, [q]);

  // Not at every scroll frame: a search of every row.
  const current = useMemo(() => rows.find((r) => r.traceId === selected) ?? null, [rows, selected]);
  if (rows.length === 0) return <Empty>No dictations yet. Press your shortcut and speak; they appear here.</Empty>;
  return (
    <div class="history">
      <div class="history-list">
        <label class="search">
          <span class="visually-hidden">Search history</span>
          <input type="search" placeholder="Search history" value={query} data-testid="history-search" onInput={(e) => setQuery((e.target as HTMLInputElement).value)} />
        </label>
        <p class="muted small" aria-live="polite">
          {shown.length === rows.length ? plural(rows.length, "dictation") : `${shown.length} of ${plural(rows.length, "dictation")}`}
        </p>
        <HistoryRows
          shown={shown}
          texts={texts.current}
          selected={selected}
          onPick={(id) => {
            setSelected(id);
            fetchTexts([id]);
          }}
          fetchTexts={fetchTexts}
        />
      </div>
      <aside class="history-detail" aria-label="Selected dictation">
        {current ? <Detail row={current} texts={texts.current.get(current.traceId)} /> : <p class="muted">Choose a dictation to see its texts.</p>}
      </aside>
    </div>
  );
}

type RowsProps = {
  shown: DiagnosticsTraceRow[];
  texts: Map<string, Texts[string]>;
  selected: string | null;
  onPick: (id: string) => void;
  fetchTexts: (ids: string[]) => void;
};
// The scrolled list on its own, so that a scroll draws its rows again and nothing around them.
function HistoryRows({ shown, texts, selected, onPick, fetchTexts }: RowsProps) {
  // The rows in view change once a row has scrolled past, not at every pixel: the rows sit at
  // fixed offsets, so the list only re-renders when the set of rows changes.
  const [view, setView] = useState({ top: 0, height: 600 });
  const box = useRef<HTMLDivElement>(null);
  const { first, last } = visibleRange(view.top, view.height, ROW, shown.length);
  const inView = shown.slice(first, last);

  // The texts of the rows in view, once the list has come to rest: a fast scroll asks for none
  // of the rows it passes.
  useEffect(() => {
    const t = setTimeout(() => fetchTexts(inView.filter((r) => r.hasText).map((r) => r.traceId)), 80);
    return () => clearTimeout(t);
  }, [first, last, shown]);
  useEffect(() => {
    const el = box.current!;
    // Scroll events come once a frame, before it is drawn.
    const read = () => {
      const top = Math.floor(el.scrollTop / ROW) * ROW;
      const height = el.clientHeight || 600;
      setView((v) => (v.top === top && v.height === height ? v : { top, height }));
    };
    read();
    el.addEventListener("scroll", read, { passive: true });
    const resized = new ResizeObserver(read);
    resized.observe(el);
    return () => {
      el.removeEventListener("scroll", read);
      resized.disconnect();
    };
  }, []);

  return (
    <div
      class="virtual"
      ref={box}
      role="listbox"
      aria-label="Dictations"
      tabIndex={0}
      data-testid="history-list"
      onKeyDown={(e) => {
        const i = shown.findIndex((r) => r.traceId === selected);
        const step = e.key === "ArrowDown" ? 1 : e.key === "ArrowUp" ? -1 : 0;
        if (!step) return;
        e.preventDefault();
        const next = shown[Math.min(shown.length - 1, Math.max(0, i + step))];
        if (!next) return;
        onPick(next.traceId);
        const el = box.current!;
        const idx = shown.indexOf(next);
        if (idx * ROW < el.scrollTop) el.scrollTop = idx * ROW;
        else if ((idx + 1) * ROW > el.scrollTop + el.clientHeight) el.scrollTop = (idx + 1) * ROW - el.clientHeight;
      }}
    >
      <div class="virtual-space" style={{ height: `${shown.length * ROW}px` }}>
        {inView.map((r, k) => {
          const t = texts.get(r.traceId);
          const text = t && !("failure" in t) ? (t.cleanedText ?? t.rawText) : null;
          // Keyed by place, not by dictation: a scrolled row keeps its element and only its
          // text and offset change; a row whose props stay is not drawn again.
          return <HistoryRow key={(first + k) % (last - first)} row={r} at={(first + k) * ROW} selected={r.traceId === selected} text={text} onPick={onPick} />;
        })}
      </div>
    </div>
  );
}

type RowProps = { row: DiagnosticsTraceRow; at: number; selected: boolean; text: string | null; onPick: (id: string) => void };
class HistoryRow extends Component<RowProps> {
  shouldComponentUpdate(next: RowProps) {
    const p = this.props;
    return next.row !== p.row || next.at !== p.at || next.selected !== p.selected || next.text !== p.text;
  }
  render({ row, at, selected, text, onPick }: RowProps) {
    return (
      <div role="option" aria-selected={selected} class={selected ? "history-row selected" : "history-row"} style={{ transform: `translateY(${at}px)` }} onClick={() => onPick(row.traceId)}>
        <div class="history-meta">
          <span>{formatWhen(row.insertedAtUnixMs)}</span>
          <span class={`chip chip-${row.outcome}`}>{OUTCOME_LABEL[row.outcome]}</span>
        </div>
        <div class="history-text">{text ?? (row.hasText ? "…" : "Text not kept")}</div>
      </div>
    );
  }
}

function Detail({ row, texts }: { row: DiagnosticsTraceRow; texts: Texts[string] | undefined }) {
  const act = useAction();
  const [saved, setSaved] = useState<string | null>(null);
  return (
    <div class="detail" data-testid="history-detail">
      <h2>{formatWhen(row.insertedAtUnixMs)}</h2>
      <p class="muted">
        {OUTCOME_LABEL[row.outcome]} · {row.wordsDictated} words{row.timingsMs.e2e != null ? ` · ${row.timingsMs.e2e} ms` : ""}
        {row.inputDevice ? ` · ${row.inputDevice}` : ""}
      </p>
      {row.failureError && <Failure sentence={row.failureError} />}
      {row.lowLevelHint && <p class="hint">{row.lowLevelHint}</p>}
      {texts && "failure" in texts ? (
        <Failure sentence={texts.failure} />
      ) : (
        <>
          <h3>Text</h3>
          {/* Until its answer comes, a kept text is not known to be gone. */}
          <p class="quote">{!texts && row.hasText ? <span class="muted">Loading…</span> : (texts?.cleanedText ?? texts?.rawText ?? "Not kept.")}</p>
          {texts?.rawText != null && texts.cleanedText != null && texts.rawText !== texts.cleanedText && (
            <>
              <h3>As heard</h3>
              <p class="quote muted">{texts.rawText}</p>
            </>
          )}
        </>
      )}
      <button
        class="button"
        type="button"
        disabled={act.busy}
        onClick={() => void act.run(() => client.invoke("export_repro_bundle", { includeContent: false, traceId: row.traceId }), (v) => setSaved(typeof v === "string" ? v : "Saved."))}
      >
        Export a report of this dictation
      </button>
      {saved && <p class="ok">{saved}</p>}
      <Failure sentence={act.failure} />
    </div>
  );
}
