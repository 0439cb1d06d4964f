// A list of "this → that" pairs: each can be changed where it stands (both parts, the first
// one included) or removed by its first part.
import { useState } from "preact/hooks";
import { Icon } from "../ui/icons";
import { Empty } from "../ui/kit";

function EditRow({ first, second, labels, onSave, onCancel }: {
  first: string;
  second: string;
  labels: readonly [string, string];
  onSave: (a: string, b: string) => Promise<boolean>;
  onCancel: () => void;
}) {
  const [a, setA] = useState(first);
  const [b, setB] = useState(second);
  return (
    <form
      class="pair-form grow"
      onSubmit={async (e) => {
        e.preventDefault();
        if (await onSave(a, b)) onCancel();
      }}
      onKeyDown={(e) => e.key === "Escape" && onCancel()}
    >
      <input aria-label={`${labels[0]} of ${first}`} value={a} onInput={(e) => setA((e.target as HTMLInputElement).value)} />
      <input aria-label={`${labels[1]} of ${first}`} value={b} onInput={(e) => setB((e.target as HTMLInputElement).value)} />
      <button class="button primary" type="submit" disabled={!a.trim()}>
        Save
      </button>
      <button class="button" type="button" onClick={onCancel}>
        Cancel
      </button>
    </form>
  );
}

export function PairList({ pairs, empty, testId, strongSecond, labels, onRemove, onUpdate }: {
  pairs: (readonly [string, string])[];
  empty: string;
  testId: string;
  strongSecond?: boolean;
  labels: readonly [string, string];
  onRemove: (first: string) => void;
  // Changes the pair filed under `original`; true once the core took it.
  onUpdate: (original: string, a: string, b: string) => Promise<boolean>;
}) {
  const [editing, setEditing] = useState<string | null>(null);
  if (pairs.length === 0) return <Empty>{empty}</Empty>;
  return (
    <ul class="list" data-testid={testId}>
      {pairs.map(([a, b]) => (
        <li class="list-row" key={a}>
          {editing === a ? (
            <EditRow first={a} second={b} labels={labels} onSave={(x, y) => onUpdate(a, x, y)} onCancel={() => setEditing(null)} />
          ) : (
            <>
              <span class="grow">
                {strongSecond ? a : <strong>{a}</strong>} <span class="muted">→</span> {strongSecond ? <strong>{b}</strong> : b}
              </span>
              <button class="button" type="button" aria-label={`Edit ${a}`} onClick={() => setEditing(a)}>
                Edit
              </button>
              <button class="icon-button" type="button" aria-label={`Remove ${a}`} onClick={() => onRemove(a)}>
                <Icon name="trash" size={18} />
              </button>
            </>
          )}
        </li>
      ))}
    </ul>
  );
}
