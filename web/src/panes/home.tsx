import { client } from "../bridge/client";
import type { AppPage, AttentionItem, LocalModelView, NotesModelView, SettingsView, UsageSummary } from "../bridge/records";
import { useSettings } from "../app/settings";
import { Icon } from "../ui/icons";
import { useState } from "preact/hooks";
import { Failure, Loaded, PaneHeader, Section, useAction, useCommand, useEvent, utcOffsetMinutes } from "../ui/kit";
import { PasteCheck } from "./checks";
import type { PaneProps } from "./registry";

// What cannot run on this computer as things stand, though nothing asks for the user's action:
// Home says so rather than that everything is ready.
export interface Limit {
  sentence: string;
  action: string;
  page: AppPage;
}

export function homeLimits(s: SettingsView, cleanup: LocalModelView | null, notes: NotesModelView | null): Limit[] {
  const out: Limit[] = [];
  if (cleanup && (s.cleanupMode === "local" || s.markdownEnabled)) {
    if (!cleanup.runtimeInstalled) {
      out.push({ sentence: "Cleanup on this computer can't run: this build has no local model server, so your words are pasted as recognised.", action: "Dictation settings", page: "dictation_settings" });
    } else if (!cleanup.installed) {
      out.push({ sentence: `Cleanup on this computer waits for ${cleanup.displayName}, so your words are pasted as recognised.`, action: "Models", page: "settings_models" });
    }
  }
  if (notes?.blocker) {
    out.push({ sentence: notes.blocker.sentence, action: notes.blocker.page === "settings_models" ? "Models" : "Meeting settings", page: notes.blocker.page });
  }
  return out;
}

export function Home({ go, openSetup }: PaneProps) {
  const { load: settings, change } = useSettings();
  const attention = useCommand("get_attention_items");
  const s0 = settings.state === "ready" ? settings.value : null;
  // Read again with each new view of the settings, which the cleanup and the notes' route follow.
  const cleanup = useCommand("get_local_cleanup_info", undefined, [s0]);
  const notes = useCommand("meeting_notes_model_status", undefined, [s0]);
  const usage = useCommand("usage_summary", { days: 7, utcOffsetMinutes: utcOffsetMinutes() });
  const act = useAction();
  const [pasteCheck, setPasteCheck] = useState(false);
  useEvent("attention-changed", attention.set);
  // The figures follow the dictations kept and the meetings saved while Home is open.
  useEvent("history-changed", () => void usage.reload());
  useEvent("meeting-ended", () => void usage.reload());

  const runItem = (item: AttentionItem) => {
    switch (item.actionKind) {
      case "retry_downloads":
        return act.run(() => client.invoke("start_included_downloads"), () => void attention.reload());
      case "dismiss_config_warning":
        return act.run(() => client.invoke("dismiss_config_warning"), () => void attention.reload());
      case "open_paste_check":
        return setPasteCheck(true);
      case "open_setup_at_try":
        return act.run(() => client.invoke("open_setup_at_try"), () => openSetup());
      default:
        go(item.page);
    }
  };

  const s = s0;
  // "Welcome back" once Velto was used before this run; a first start is only welcomed, even
  // after its first dictation.
  const used = usage.load.state === "ready" && usage.load.value.returning;
  const limits = s
    ? homeLimits(s, cleanup.load.state === "ready" ? cleanup.load.value : null, notes.load.state === "ready" ? notes.load.value : null)
    : [];
  // Until the facts are in, the page claims nothing.
  const known = cleanup.load.state !== "loading" && notes.load.state !== "loading";
  return (
    <>
      {pasteCheck && <PasteCheck onClose={() => { setPasteCheck(false); void attention.reload(); }} />}
      <PaneHeader title="Home" subtitle={s?.userName ? `${used ? "Welcome back" : "Welcome"}, ${s.userName}.` : "Dictation and meetings, recognised on this machine."} />
      {s && !s.homeIntroDismissed && (
        <div class="intro card" data-testid="home-intro">
          <div>
            <h2>Dictate anywhere</h2>
            <p>
              Press <kbd>{s.dictateShortcut || "your shortcut"}</kbd> and speak; press it again to stop. The text is typed where your cursor
              is.
            </p>
          </div>
          <button class="button" type="button" onClick={() => void change("dismiss_home_intro", {})}>
            Got it
          </button>
        </div>
      )}
      <Section title="Needs your attention">
        <Loaded load={attention.load}>
          {(items) => {
            const more = limits.filter((l) => !items.some((i) => i.sentence === l.sentence));
            if (items.length === 0 && more.length === 0) {
              return known ? (
                <p class="all-clear" data-testid="all-clear">
                  <Icon name="check" /> Everything is ready.
                </p>
              ) : null;
            }
            return (
              <ul class="list" data-testid="attention-list">
                {items.map((item) => (
                  <li class="list-row" key={item.kind + item.sentence}>
                    <Icon name="alert" />
                    <span class="grow">{item.sentence}</span>
                    <button class="button" type="button" onClick={() => void runItem(item)}>
                      {item.action}
                    </button>
                  </li>
                ))}
                {more.map((l) => (
                  <li class="list-row" key={l.sentence} data-testid="home-limit">
                    <Icon name="info" />
                    <span class="grow">{l.sentence}</span>
                    <button class="button" type="button" onClick={() => go(l.page)}>
                      {l.action}
                    </button>
                  </li>
                ))}
              </ul>
            );
          }}
        </Loaded>
        <Failure sentence={act.failure} />
      </Section>
      {(!s || s.homeStatsVisible) && (
        <Section title="This week">
          <Loaded load={usage.load}>{(u) => <UsageFigures value={u} />}</Loaded>
        </Section>
      )}
    </>
  );
}

// The week's figures as Home shows them: each count with what it counts.
export function weekFigures(u: UsageSummary): { value: number; label: string }[] {
  const sum = (key: "dictations" | "words") => u.week.reduce((n, d) => n + d[key], 0);
  const noun = (n: number, one: string) => (n === 1 ? one : `${one}s`);
  const dictations = sum("dictations");
  const words = sum("words");
  return [
    { value: dictations, label: `${noun(dictations, "dictation")} this week` },
    { value: words, label: `${noun(words, "word")} this week` },
    { value: u.lifetime.words, label: `${noun(u.lifetime.words, "word")} in all` },
  ];
}

function UsageFigures({ value }: { value: UsageSummary }) {
  const week = value.week;
  const max = Math.max(1, ...week.map((d) => d.words));
  return (
    <div class="stats">
      {weekFigures(value).map((f) => (
        <div class="stat" key={f.label}>
          <span class="stat-value">{f.value}</span>
          <span class="stat-label">{f.label}</span>
        </div>
      ))}
      {week.length > 0 && (
        <div class="bars-chart" role="img" aria-label={`Words per day: ${week.map((d) => d.words).join(", ")}`}>
          {week.map((d, i) => (
            <span key={i} class="bar" ref={(el) => el?.style.setProperty("--h", `${Math.round((d.words / max) * 100)}%`)} />
          ))}
        </div>
      )}
    </div>
  );
}
