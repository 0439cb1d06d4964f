// Which model cleans up dictations on this computer, and whether it is here yet.
import type { LocalModelView } from "../bridge/records";
import { Loaded, Row, formatBytes, useCommand } from "../ui/kit";

export function localCleanupText(m: LocalModelView): string {
  return m.installed ? `Cleans up with ${m.displayName} on this computer.` : `${m.displayName} is not on this computer yet (${formatBytes(m.downloadBytes)}). Get it in Models.`;
}

export function LocalCleanupInfo({ version }: { version: unknown }) {
  const info = useCommand("get_local_cleanup_info", undefined, [version]);
  return <Loaded load={info.load}>{(m) => <Row label="Model" hint={<span data-testid="local-cleanup-info">{localCleanupText(m)}</span>} />}</Loaded>;
}
