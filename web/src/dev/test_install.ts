// Pane tests: the stand-in bridge with the label and replies the test chose before the page ran.
import { installFakeBridge } from "./fake_bridge";
import { sampleReplies } from "./samples";

const opts = (window as unknown as { __veltoTest?: { label?: string; overrides?: Record<string, unknown>; traces?: number } }).__veltoTest ?? {};
const base = opts.traces ? sampleReplies(opts.traces) : {};
installFakeBridge(opts.label ?? "main", { ...base, ...(opts.overrides ?? {}) });
