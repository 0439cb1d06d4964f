// What the core reports about recent dictations and this machine, read on request.
import type { DiagnosticsTraceRow } from "../bridge/records";
import { Empty, Loaded, PaneHeader, Row, Section, formatWhen, useCommand } from "../ui/kit";
import { LevelCheck } from "./settings_panes";
import { OUTCOME_LABEL } from "./history";

const STAGES = ["capture", "vadTrim", "asr", "normalize", "cleanup", "inject", "e2e"] as const;

function ms(v: number | null) {
  return v == null ? "—" : `${v}`;
}

export function Diagnostics() {
  const snap = useCommand("get_diagnostics_snapshot");
  return (
    <>
      <PaneHeader title="Diagnostics" subtitle="How dictation has been going since Velto started.">
        <button class="button" type="button" data-testid="diagnostics-refresh" onClick={() => void snap.reload()}>
          Refresh
        </button>
      </PaneHeader>
      <Loaded load={snap.load}>
        {(s) => (
          <>
            <Section title="Microphone">
              <Row label={s.permissions.mic.headline} hint={s.permissions.mic.detail} />
              <Row
                label={s.micDeviceName ?? "No microphone"}
                hint={[
                  s.micDeviceFound ? "Found" : "Not found",
                  s.micDevicePinned ? "your chosen device" : null,
                  s.micDeviceReboundByName ? "matched by its name" : null,
                  s.micDeviceFellBack ? "your devices are absent, so the system default is used" : null,
                ]
                  .filter(Boolean)
                  .join(" · ")}
              />
              <LevelCheck />
            </Section>
            <Section title="This session">
              <div class="stats">
                <Stat value={s.sessionCostUsdSinceLaunch == null ? "—" : `$${s.sessionCostUsdSinceLaunch.toFixed(4)}`} label="cleanup cost" />
                <Stat value={String(s.orphanedStageThreads)} label="stages given up on" />
                <Stat value={String(s.notificationEmitFailures)} label="notices not shown" />
              </div>
              <Row label="Processor" hint={s.machineCpu ?? "Unknown"} />
              <Row label="Graphics" hint={s.machineGpu ?? "None found"} />
            </Section>
            <Section title="Recent dictations">
              {s.historyTraces.length === 0 ? <Empty>No dictations yet.</Empty> : <TraceTable rows={s.historyTraces} />}
            </Section>
          </>
        )}
      </Loaded>
    </>
  );
}

function Stat({ value, label }: { value: string; label: string }) {
  return (
    <div class="stat">
      <span class="stat-value">{value}</span>
      <span class="stat-label">{label}</span>
    </div>
  );
}

function TraceTable({ rows }: { rows: DiagnosticsTraceRow[] }) {
  return (
    <div class="table-wrap">
      <table data-testid="trace-table">
        <caption class="visually-hidden">Stage timings in milliseconds</caption>
        <thead>
          <tr>
            <th scope="col">When</th>
            <th scope="col">Outcome</th>
            {STAGES.map((k) => (
              <th scope="col" key={k} class="num">
                {k === "vadTrim" ? "trim" : k === "e2e" ? "total" : k}
              </th>
            ))}
            <th scope="col">Notes</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={r.traceId}>
              <td>{formatWhen(r.insertedAtUnixMs)}</td>
              <td>
                <span class={`chip chip-${r.outcome}`}>{OUTCOME_LABEL[r.outcome]}</span>
              </td>
              {STAGES.map((k) => (
                <td key={k} class="num">
                  {ms(r.timingsMs[k])}
                </td>
              ))}
              <td class="small">{[r.failureError, r.lowLevelHint, r.partialLoss ? "Some audio was lost." : null].filter(Boolean).join(" ")}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
