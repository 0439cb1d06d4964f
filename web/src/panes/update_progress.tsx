// How far the update's download has come, while Velto fetches it to install.
import { useEffect, useState } from "preact/hooks";
import type { UpdateDownloadProgress } from "../bridge/records";
import { formatBytes, useEvent } from "../ui/kit";

export function updateProgressText(p: UpdateDownloadProgress): string {
  return p.totalBytes ? `Downloading the update… ${formatBytes(p.downloadedBytes)} of ${formatBytes(p.totalBytes)}` : `Downloading the update… ${formatBytes(p.downloadedBytes)}`;
}

// Shown while the install runs: once it ends, its outcome (a restart or a sentence) says the rest.
export function UpdateProgress({ installing }: { installing: boolean }) {
  const [p, setP] = useState<UpdateDownloadProgress | null>(null);
  useEvent("update-download-progress", setP);
  useEffect(() => {
    if (!installing) setP(null);
  }, [installing]);
  if (!p || !installing) return null;
  return (
    <div class="row" data-testid="update-progress">
      <p class="small grow" role="status">
        {updateProgressText(p)}
      </p>
      {p.totalBytes ? <progress max={p.totalBytes} value={p.downloadedBytes} aria-label="Update download" /> : <progress aria-label="Update download" />}
    </div>
  );
}
