// The interface's only way to the core: named commands and named events over the bridge the
// window shell puts on the page (window.velto). A call never throws: it answers the reply or
// the core's failure sentence, unchanged.
import type { CommandArgs, CommandName, ReplyOf } from "./commands";
import type { EventPayloads, EventName } from "./events";

export interface RawBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, fn: (payload: unknown) => void): Promise<() => Promise<void>>;
  label: string;
}

declare global {
  interface Window {
    velto?: RawBridge;
  }
}

export type Reply<T> = { ok: true; value: T } | { ok: false; sentence: string; exit?: unknown };

// The failure as the core wrote it. `start_meeting` fails with {sentence, exit}, which the shell
// carries as its JSON text (a failure is always text); anything else that is not a string is
// shown as its JSON, never as a made-up sentence.
export function failureOf(reason: unknown): { sentence: string; exit?: unknown } {
  if (typeof reason === "string") {
    if (!reason.startsWith("{")) return { sentence: reason };
    let record: unknown = null;
    try {
      record = JSON.parse(reason);
    } catch {
      return { sentence: reason };
    }
    return typeof record === "object" && record !== null && typeof (record as { sentence?: unknown }).sentence === "string"
      ? failureOf(record)
      : { sentence: reason };
  }
  if (reason && typeof reason === "object" && typeof (reason as { sentence?: unknown }).sentence === "string") {
    const r = reason as { sentence: string; exit?: unknown };
    return { sentence: r.sentence, exit: r.exit };
  }
  if (reason instanceof Error) return { sentence: reason.message };
  try {
    return { sentence: JSON.stringify(reason) ?? String(reason) };
  } catch {
    return { sentence: String(reason) };
  }
}

export class Client {
  constructor(private readonly bridge: RawBridge | undefined) {}

  get label(): string {
    return this.bridge?.label ?? "main";
  }

  get connected(): boolean {
    return this.bridge !== undefined;
  }

  async invoke<K extends CommandName>(name: K, ...args: {} extends CommandArgs[K] ? [CommandArgs[K]?] : [CommandArgs[K]]): Promise<Reply<ReplyOf<K>>> {
    if (!this.bridge) return { ok: false, sentence: "Velto's core is not connected to this window." };
    try {
      const value = await this.bridge.invoke(name, args[0] ?? {});
      return { ok: true, value: value as ReplyOf<K> };
    } catch (reason) {
      return { ok: false, ...failureOf(reason) };
    }
  }

  // Resolves to the function that stops listening; a bridge that refuses leaves a no-op.
  async listen<E extends EventName>(event: E, fn: (payload: EventPayloads[E]) => void): Promise<() => void> {
    if (!this.bridge) return () => {};
    try {
      // Every payload is a value the core's record layer wrote; the bridge hands it on as it came.
      const stop = await this.bridge.listen(event, (payload) => fn(payload as EventPayloads[E]));
      return () => void stop().catch(() => {});
    } catch {
      return () => {};
    }
  }
}

export const client = new Client(typeof window !== "undefined" ? window.velto : undefined);
