// One saved voice opened up: the voice samples Velto keeps of them, each removable, and
// folding the voice into another one that turned out to be the same person.
import { useState } from "preact/hooks";
import { client } from "../bridge/client";
import type { SavedVoiceView, VoiceprintState } from "../bridge/records";
import { Icon } from "../ui/icons";
import { Empty, Failure, Loaded, formatWhen, useAction, useCommand } from "../ui/kit";

const STATE_TEXT: Record<VoiceprintState, string> = { candidate: "Not yet confirmed", confirmed: "Confirmed", trusted: "Trusted", revoked: "Withdrawn" };

export function VoiceDetail({ voice, others, onChanged }: { voice: SavedVoiceView; others: SavedVoiceView[]; onChanged: () => void }) {
  const detail = useCommand("saved_voice_detail", { personId: voice.personId });
  const act = useAction();
  const [into, setInto] = useState("");
  return (
    <div class="voice-detail" data-testid={`voice-detail-${voice.personId}`}>
      <Loaded load={detail.load}>
        {(d) =>
          d.voiceprints.length === 0 ? (
            <Empty>No voice samples are kept for {voice.name}.</Empty>
          ) : (
            <ul class="list" aria-label={`Voice samples of ${voice.name}`}>
              {d.voiceprints.map((v) => (
                <li class="list-row" key={v.id}>
                  <span class="grow">
                    <span class="block">{v.sourceMeetingAtUnixMs != null ? `From the meeting of ${formatWhen(v.sourceMeetingAtUnixMs)}` : "From a meeting no longer kept"}</span>
                    <span class="muted small block">
                      {STATE_TEXT[v.state]} · {v.cleanS} s of clear speech
                    </span>
                  </span>
                  <button
                    class="icon-button"
                    type="button"
                    aria-label={`Delete the voice sample from ${v.sourceMeetingAtUnixMs != null ? formatWhen(v.sourceMeetingAtUnixMs) : "a meeting no longer kept"}`}
                    disabled={act.busy}
                    onClick={() =>
                      void act.run(() => client.invoke("delete_voiceprint", { personId: voice.personId, voiceprintId: v.id }), () => {
                        void detail.reload();
                        onChanged();
                      })
                    }
                  >
                    <Icon name="trash" size={18} />
                  </button>
                </li>
              ))}
            </ul>
          )
        }
      </Loaded>
      {others.length > 0 && (
        <form
          class="pair-form voice-merge"
          onSubmit={(e) => {
            e.preventDefault();
            void act.run(() => client.invoke("merge_saved_voices", { from: voice.personId, into }), onChanged);
          }}
        >
          <label class="row-label" for={`merge-${voice.personId}`}>
            Same person as
          </label>
          <select id={`merge-${voice.personId}`} value={into} onChange={(e) => setInto((e.target as HTMLSelectElement).value)}>
            <option value="">Choose a saved voice…</option>
            {others.map((o) => (
              <option value={o.personId} key={o.personId}>
                {o.name}
              </option>
            ))}
          </select>
          <button class="button" type="submit" disabled={!into || act.busy}>
            Merge
          </button>
        </form>
      )}
      <Failure sentence={act.failure} />
    </div>
  );
}
