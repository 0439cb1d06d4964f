// Restarting or quitting Velto from its window, as from the tray. While a meeting records, a
// restart is refused and quitting asks first; the core says so.
import { client } from "../bridge/client";
import { Failure, Row, Section, useAction } from "../ui/kit";

export function RestartQuit() {
  const act = useAction();
  return (
    <Section title="Velto">
      <Row label="Restart or quit">
        <button class="button" type="button" data-testid="restart-velto" disabled={act.busy} onClick={() => void act.run(() => client.invoke("restart_velto"))}>
          Restart
        </button>
        <button class="button" type="button" data-testid="quit-velto" disabled={act.busy} onClick={() => void act.run(() => client.invoke("quit_velto"))}>
          Quit Velto
        </button>
      </Row>
      <Failure sentence={act.failure} />
    </Section>
  );
}
