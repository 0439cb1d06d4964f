// How much text the hosted cleanup model takes at once, which decides how long a meeting's
// notes it can write in one go; left empty, Velto assumes the provider's usual size.
import { useState } from "preact/hooks";
import { useSettingChange } from "../app/settings";
import { Failure, TextSetting } from "../ui/kit";

export const CONTEXT_SIZE_WRONG = "Enter the context size as a whole number of tokens.";

// The field's text as the command's count: empty clears it; anything but a whole number is not sent.
export function contextTokensOf(text: string): number | null {
  const t = text.trim().replace(/[\s,_]/g, "");
  if (t === "") return 0;
  return /^\d+$/.test(t) ? Number(t) : null;
}

export function CloudContextSize({ tokens }: { tokens: number | null }) {
  const c = useSettingChange();
  const [wrong, setWrong] = useState(false);
  return (
    <>
      <TextSetting
        label="Context size"
        hint="The model's context window in tokens. Leave it empty if you don't know it."
        placeholder="Provider's default"
        value={tokens == null ? "" : String(tokens)}
        testId="cloud-context-tokens"
        onSave={(v) => {
          const n = contextTokensOf(v);
          setWrong(n === null);
          if (n !== null) void c.run("set_cleanup_primary_context_tokens", { tokens: n });
        }}
      />
      <Failure sentence={wrong ? CONTEXT_SIZE_WRONG : c.failure} />
    </>
  );
}
