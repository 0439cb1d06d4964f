// The records, replies and event payloads the core's own tests wrote into web/golden/.
import { readFileSync } from "node:fs";
import { join } from "node:path";

export const goldenDir = join(__dirname, "../../golden");

// `name` without ".json", e.g. "settings_view" or "events/dictation-state".
export const golden = <T,>(name: string): T => JSON.parse(readFileSync(join(goldenDir, `${name}.json`), "utf8")) as T;
