// The user's words: spoken forms written their way, snippets that expand, and the terms cleanup
// must keep as they are.
import { useState } from "preact/hooks";
import { useSettingChange, useSettings } from "../app/settings";
import { Icon } from "../ui/icons";
import { Failure, Loaded, PaneHeader, Section } from "../ui/kit";
import { PairList } from "./pair_list";

function PairForm({ first, second, onAdd, testId }: { first: string; second: string; onAdd: (a: string, b: string) => Promise<boolean>; testId: string }) {
  const [a, setA] = useState("");
  const [b, setB] = useState("");
  return (
    <form
      class="pair-form"
      data-testid={testId}
      onSubmit={async (e) => {
        e.preventDefault();
        if (await onAdd(a, b)) {
          setA("");
          setB("");
        }
      }}
    >
      <input aria-label={first} placeholder={first} value={a} onInput={(e) => setA((e.target as HTMLInputElement).value)} />
      <input aria-label={second} placeholder={second} value={b} onInput={(e) => setB((e.target as HTMLInputElement).value)} />
      <button class="button primary" type="submit" disabled={!a.trim()}>
        Add
      </button>
    </form>
  );
}

export function Words() {
  const { load } = useSettings();
  const vocab = useSettingChange();
  const snippets = useSettingChange();
  const terms = useSettingChange();
  const [term, setTerm] = useState("");
  return (
    <>
      <PaneHeader title="Words" subtitle="Teach Velto how you write names, terms and phrases." />
      <Loaded load={load}>
        {(s) => (
          <>
            <Section title="Vocabulary">
              <p class="muted small">When you say the spoken form, Velto writes it your way.</p>
              <PairList
                testId="vocabulary"
                empty="No words yet."
                pairs={s.vocabulary.map((v) => [v.spoken, v.written] as const)}
                strongSecond
                labels={["Spoken", "Written"]}
                onRemove={(spoken) => void vocab.run("remove_vocabulary_entry", { spoken })}
                onUpdate={(originalSpoken, spoken, written) => vocab.run("update_vocabulary_entry", { originalSpoken, spoken, written })}
              />
              <PairForm first="Spoken" second="Written" testId="add-vocabulary" onAdd={(spoken, written) => vocab.run("add_vocabulary_entry", { spoken, written })} />
              <Failure sentence={vocab.failure} />
            </Section>
            <Section title="Snippets">
              <p class="muted small">Say the trigger and Velto types the whole text.</p>
              <PairList
                testId="snippets"
                empty="No snippets yet."
                pairs={s.snippets.map((v) => [v.trigger, v.expansion] as const)}
                labels={["Trigger", "Expansion"]}
                onRemove={(trigger) => void snippets.run("remove_snippet", { trigger })}
                onUpdate={(originalTrigger, trigger, expansion) => snippets.run("update_snippet", { originalTrigger, trigger, expansion })}
              />
              <PairForm first="Trigger" second="Expansion" testId="add-snippet" onAdd={(trigger, expansion) => snippets.run("add_snippet", { trigger, expansion })} />
              <Failure sentence={snippets.failure} />
            </Section>
            <Section title="Terms cleanup keeps">
              <div class="tags">
                {s.cleanupVocabulary.map((t) => (
                  <span class="tag" key={t}>
                    {t}
                    <button type="button" class="tag-remove" aria-label={`Remove ${t}`} onClick={() => void terms.run("remove_cleanup_vocabulary_term", { term: t })}>
                      <Icon name="close" size={14} />
                    </button>
                  </span>
                ))}
              </div>
              <form
                class="pair-form"
                onSubmit={async (e) => {
                  e.preventDefault();
                  if (await terms.run("add_cleanup_vocabulary_term", { term })) setTerm("");
                }}
              >
                <input aria-label="Term" placeholder="Term" value={term} onInput={(e) => setTerm((e.target as HTMLInputElement).value)} />
                <button class="button" type="submit" disabled={!term.trim()}>
                  Add
                </button>
              </form>
              <Failure sentence={terms.failure} />
            </Section>
          </>
        )}
      </Loaded>
    </>
  );
}
