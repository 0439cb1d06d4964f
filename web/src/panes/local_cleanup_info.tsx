// Which model cleans up dictations on this computer, and whether it can: without a local model
// server, or until the model is here, the text is pasted as it was recognised, and the page says
// so rather than promise a cleanup.
import type { LocalModelView } from "../bridge/records";
import { Loaded, Row, formatBytes, useCommand } from "../ui/kit";

export function localCleanupText(m: LocalModelView): string {
  // Models cannot help here: it can get the model, not a server to run it.
  if (!m.runtimeInstalled) return `${m.displayName}, which needs a local model server.`;
  return m.installed ? `Cleans up with ${m.displayName} on this computer.` : `${m.displayName} is not on this computer (${formatBytes(m.downloadBytes)}). Models says how to get it.`;
}

function cannotRunText(m: LocalModelView): string | null {
  if (!m.runtimeInstalled)
    return "This build has no local model server, so cleanup on this computer can't run: your words are pasted as recognised. A cloud provider or your own server can clean them up instead.";
  return m.installed ? null : "Until it is, your words are pasted as recognised.";
}

export function LocalCleanupInfo({ version }: { version: unknown }) {
  const info = useCommand("get_local_cleanup_info", undefined, [version]);
  return (
    <Loaded load={info.load}>
      {(m) => {
        const why = cannotRunText(m);
        return (
          <>
            <Row label="Model" hint={<span data-testid="local-cleanup-info">{localCleanupText(m)}</span>} />
            {why && (
              <p class="muted small" role="note" data-testid="cleanup-cannot-run">
                {why}
              </p>
            )}
          </>
        );
      }}
    </Loaded>
  );
}
