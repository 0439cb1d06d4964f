import { useState } from "preact/hooks";

// dBFS to a 0..1 bar: -60 dBFS and below is empty, 0 dBFS full.
export function levelFraction(dbfs: number | null | undefined): number {
  if (dbfs == null || !Number.isFinite(dbfs)) return 0;
  return Math.min(1, Math.max(0, (dbfs + 60) / 60));
}

export function LevelBar({ dbfs, label }: { dbfs: number | null; label: string }) {
  const f = levelFraction(dbfs);
  return (
    <div class="level" role="meter" aria-label={label} aria-valuemin={-60} aria-valuemax={0} aria-valuenow={dbfs == null ? -60 : Math.round(Math.max(-60, dbfs))}>
      <span class="level-fill" ref={(el) => el?.style.setProperty("--f", String(f))} />
    </div>
  );
}

export function useLevel() {
  return useState<{ peakDbfs: number | null; state?: string; heard?: boolean } | null>(null);
}
