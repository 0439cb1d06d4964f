// A model the user brings in a folder of their own: the core reads the folder and checks it is
// the model, the page shows each file's size and SHA-256 to compare with the model hub's, and the
// pins are kept only when the user confirms them.
import { useState } from "preact/hooks";
import { client } from "../bridge/client";
import type { ModelFolderCheck } from "../bridge/records";
import { Failure, formatBytes, useAction } from "../ui/kit";

export function confirmText(c: ModelFolderCheck): string {
  const where = c.repository ? ` in ${c.repository}` : "";
  return `${c.folder} holds the ${c.name}. Compare each SHA-256 with the one the model hub lists for that file${where}, then keep them.`;
}

// `offer`: whether the button shows; once a model is added the row keeps saying where from.
export function AddFromFolder({ modelId, label, onAdded, offer = true }: { modelId: string; label: string; onAdded: () => void; offer?: boolean }) {
  const act = useAction();
  const [check, setCheck] = useState<ModelFolderCheck | null>(null);
  const [kept, setKept] = useState<string | null>(null);
  const choose = () => {
    setKept(null);
    void act.run(() => client.invoke("choose_model_folder", { modelId }), setCheck);
  };
  const keep = (c: ModelFolderCheck) =>
    void act.run(
      () => client.invoke("add_model_from_folder", { modelId, folder: c.folder, files: c.files }),
      (done) => {
        setCheck(null);
        setKept(`Velto uses the ${done.name} from ${done.folder}.`);
        onAdded();
      },
    );
  if (!offer && !check && !kept && !act.failure) return null;
  return (
    <div class={check || kept || act.failure ? "add-folder open" : "add-folder"} data-testid={`add-folder-${modelId}`}>
      {offer && (
        <button class="button" type="button" disabled={act.busy} onClick={choose}>
          Add from a folder…<span class="visually-hidden"> for the {label}</span>
        </button>
      )}
      {check && (
        <div class="confirm" role="group" aria-label={`Keep the files of the ${check.name}`} onKeyDown={(e) => e.key === "Escape" && setCheck(null)}>
          <p>{confirmText(check)}</p>
          <table class="model-files">
            <thead>
              <tr>
                <th scope="col">File</th>
                <th scope="col">Size</th>
                <th scope="col">SHA-256</th>
              </tr>
            </thead>
            <tbody>
              {check.files.map((f) => (
                <tr key={f.name}>
                  <td>{f.name}</td>
                  <td>{formatBytes(f.bytes)}</td>
                  <td class="digest">{f.sha256}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <button class="button primary" type="button" disabled={act.busy} onClick={() => keep(check)}>
            Keep these files
          </button>
          <button class="button" type="button" onClick={() => setCheck(null)}>
            Cancel
          </button>
        </div>
      )}
      {kept && (
        <p class="ok" role="status">
          {kept}
        </p>
      )}
      <Failure sentence={act.failure} />
    </div>
  );
}
