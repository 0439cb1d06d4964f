// What the pane tests find in the core host before they start: put there through the program's
// own commands and the host's calls into the real stores, never as a reply.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

export const DICTATIONS = [
  "Let's move the design review to Thursday afternoon.",
  "Please send the invoice to the studio by Friday.",
  "The invoice for March is still open.",
  "Book a room for the planning session.",
  "Remind me to call the printer about the invoice.",
  "Ship the beta once the notes are done.",
];

export const WEEKLY = {
  title: "Weekly planning",
  project: "Lighthouse",
  tags: ["release"],
  minutesAgo: 180,
  lines: [
    { speaker: "mic", text: "Right, shall we start with the release?" },
    { speaker: "sys-1", text: "The build went up last night, so the notes are the only thing left." },
    { speaker: "sys-2", text: "Then I'll write the release note tomorrow morning." },
    { speaker: "sys-1", text: "Could you send the changelog to support as well?" },
  ],
  items: [
    { text: "Write the release note", state: "confirmed", saidByLine: 3 },
    { text: "Send the changelog to support", state: "candidate", saidByLine: 4 },
  ],
  notes: { title: "Release planning", tldr: "The beta ships on Friday once the release note is written.", details: "The build is up; only the notes remain." },
};

// The weekly meeting put in the core afresh: the user at the microphone, and two voices of the
// call, one known to be Marta's saved voice and one only suggested as hers; `more` changes its
// other parts (a title, say). Its id.
export const addWeekly = async (host, marta, more = {}) =>
  (
    await host.call("meeting", {
      ...WEEKLY,
      ...more,
      speakers: [
        { label: "mic", localId: 0 },
        { label: "sys-1", localId: 1, person: marta, personName: "Marta", band: "identified" },
        { label: "sys-2", localId: 2, person: marta, personName: "Marta", band: "suggested" },
      ],
    })
  ).meetingId;

// The user, the words, the history, two past meetings and a saved voice; a Claude Desktop
// folder in the host's configuration, so that the client shows as installed.
export async function seed(host) {
  await host.invoke("set_user_name", { name: "Ann" });
  await host.invoke("add_vocabulary_entry", { spoken: "jay son", written: "JSON" });
  await host.invoke("add_snippet", { trigger: "sig", expansion: "Best, Ann" });
  await host.call("dictations", { texts: DICTATIONS, count: 12 });
  const marta = (await host.call("voice", { name: "Marta" })).personId;
  const weekly = await addWeekly(host, marta);
  const review = (
    await host.call("meeting", {
      title: "Design review",
      minutesAgo: 60,
      lines: [{ speaker: "mic", text: "The new layout reads better on small screens." }],
      speakers: [{ label: "mic", localId: 0 }],
    })
  ).meetingId;
  const paths = await host.call("paths");
  mkdirSync(join(paths.config, "Claude"), { recursive: true });
  return { marta, weekly, review, paths };
}
