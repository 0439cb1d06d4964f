// Dev server only: a page opened in a plain browser gets the stand-in bridge. ?label=overlay
// shows the overlay, ?setup=1 the setup flow.
import { installFakeBridge } from "./fake_bridge";

const params = new URLSearchParams(location.search);
if (!(window as { velto?: unknown }).velto) {
  installFakeBridge(params.get("label") ?? "main", params.get("setup") ? { setup_state: { step: "welcome", modelsSkipped: null, tryCounted: false } } : {});
}
