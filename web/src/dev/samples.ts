// Sample replies in the core's own forms, for the dev server and the pane tests.
import type { CalendarFacts, DiagnosticsTraceRow, MeetingDetail, MeetingListItem, SettingsView, UtteranceView } from "../bridge/records";

export function sampleSettings(): SettingsView {
  return {
    launchAtLogin: true,
    apiKeys: { openRouter: false, openAi: true, anthropic: false },
    dictateShortcut: "Ctrl+Shift+Space",
    markdownEnabled: false,
    markdownShortcut: "Ctrl+Shift+M",
    markdownBindingActive: false,
    holdToTalkKey: "right_alt",
    holdToTalkBindingActive: true,
    repasteShortcut: null,
    repasteBindingActive: false,
    vadAutoStopEnabled: true,
    configWarning: null,
    pushToTalkWarning: null,
    historyStoreWarning: null,
    cleanupCustomPrompt: null,
    cleanupVocabulary: ["Velto", "Kubernetes"],
    cleanupPrimaryProvider: "openai",
    cleanupPrimaryModel: "gpt-4o-mini",
    asrModel: "nemotron-en",
    pasteCombo: "standard",
    telemetryEnabled: false,
    asrIdleUnloadMinutes: 15,
    cleanupMode: "local",
    vocabulary: [
      { spoken: "jay son", written: "JSON" },
      { spoken: "anne marie", written: "Anne-Marie" },
    ],
    snippets: [{ trigger: "my address", expansion: "12 Harbour Road, Leith" }],
    meetingShortcut: "Ctrl+Shift+R",
    userName: "Ann",
    meetingAudioRetention: "thirty_days",
    meetingRememberVoices: true,
    meetingAssistantAccess: "read_only",
    meetingAssistantTranscripts: false,
    ownServer: null,
    ownServerKeySet: null,
    meetingNotesUseCleanupProvider: false,
    cleanupPrimaryContextTokens: null,
    meetingNotesRoute: "local",
    dictationsKept: 20,
    showInDockWhileOpen: false,
    homeStatsVisible: true,
    homeIntroDismissed: false,
    calendarPrompts: true,
    calendarConnected: ["google"],
    calendarMutedSeriesCount: 0,
  };
}

const PHRASES = [
  "Let's move the design review to Thursday afternoon and invite the whole team.",
  "Remind me to send the invoice to Harbour Studio before the end of the month.",
  "The build is green again; the flaky test was waiting on a timer.",
  "Thanks for the notes, I'll read them tonight and reply tomorrow morning.",
  "Please book a table for four at eight o'clock on Friday.",
];

export function sampleTraces(count: number, now = Date.UTC(2026, 11, 18, 10, 30)): { rows: DiagnosticsTraceRow[]; texts: Record<string, unknown> } {
  const outcomes = ["pasted", "pasted", "clipboard_fallback", "pasted", "no_speech", "failed"] as const;
  const rows: DiagnosticsTraceRow[] = [];
  const texts: Record<string, unknown> = {};
  for (let i = 0; i < count; i++) {
    const outcome = outcomes[i % outcomes.length];
    const id = `trace-${String(i).padStart(5, "0")}`;
    const hasText = outcome !== "no_speech" && outcome !== "failed";
    rows.push({
      traceId: id,
      insertedAtUnixMs: now - i * 7 * 60_000,
      outcome,
      failedStage: outcome === "failed" ? "asr" : null,
      timingsMs: { hotkey: 3, capture: 2400 + i, vadTrim: 4, asr: 310, normalize: 2, cleanup: outcome === "pasted" ? 420 : null, inject: 35, e2e: 780 },
      costUsd: 0,
      hasText,
      rmsDbfs: -28.5,
      peakDbfs: i % 7 === 3 ? -41.3 : -12.2,
      lowLevelHint: i % 7 === 3 ? "Mic input looks quiet (peak -41.3 dBFS). Try moving closer to the mic or raising its input gain." : null,
      inputDevice: "USB Microphone",
      failureError: outcome === "failed" ? "speech recognition did not finish within 30 s" : null,
      partialLoss: false,
      deviceReboundByName: false,
      deviceFellBack: false,
      wordsDictated: hasText ? 12 + (i % 9) : 0,
    });
    if (hasText) {
      const text = PHRASES[i % PHRASES.length];
      texts[id] = { rawText: text.toLowerCase().replace(/[.,;']/g, ""), cleanedText: text };
    }
  }
  return { rows, texts };
}

export function sampleReplies(traceCount = 12): Record<string, unknown> {
  const { rows, texts } = sampleTraces(traceCount);
  const mic = {
    state: "unknown",
    headline: "Microphone: couldn't check",
    detail: "This system cannot report microphone access, so this is not a denial. Velto can see a microphone device.",
    fixes: [],
  };
  return {
    setup_state: null,
    take_whats_new_reopen: false,
    get_settings: sampleSettings(),
    __texts: texts,
    get_diagnostics_snapshot: {
      permissions: { mic, accessibility: null },
      sessionCostUsdSinceLaunch: 0.0031,
      historyTraces: rows,
      orphanedStageThreads: 0,
      notificationEmitFailures: 0,
      machineGpu: "Intel UHD Graphics 620",
      machineCpu: "Intel Core i7-8650U (8 threads)",
      micDeviceName: "USB Microphone",
      micDeviceFound: true,
      micDevicePinned: true,
      micDeviceReboundByName: false,
      micDeviceFellBack: false,
    },
    get_attention_items: [
      {
        kind: "try_first_dictation",
        sentence: "You haven't dictated yet. Try it once to check your microphone and shortcut.",
        short: "Try dictation",
        action: "Try it",
        actionKind: "open_setup_at_try",
        page: "home",
        target: null,
        notice: false,
      },
    ],
    usage_summary: {
      lifetime: { dictations: 214, words: 5120, meetings: 9 },
      week: [120, 340, 90, 410, 260, 0, 180].map((words, i) => ({ dayUnixMs: Date.UTC(2026, 11, 12 + i), dictations: Math.round(words / 20), words, meetings: i % 3 === 0 ? 1 : 0 })),
    },
    list_input_devices: {
      rows: [
        { key: "usb-mic", name: "USB Microphone", transport: "usb", connected: true, isNew: false, inUse: true, rank: 1, belowLine: false },
        { key: "headset", name: "Bluetooth Headset", transport: "bluetooth", connected: false, isNew: false, inUse: false, rank: 2, belowLine: false },
        { key: "builtin", name: "Built-in Audio Analog Stereo", transport: "built_in", connected: true, isNew: false, inUse: false, rank: null, belowLine: true },
      ],
      systemDefaultNow: "builtin",
      keptByMeeting: null,
    },
    list_output_devices: {
      rows: [{ key: "speakers", name: "Built-in Speakers", transport: "built_in", connected: true, isNew: false, inUse: true, rank: null, belowLine: false }],
      systemDefaultNow: "speakers",
      keptByMeeting: null,
    },
    list_asr_models: [
      { id: "nemotron-en", engine: "nemotron", installed: true, isStreaming: true, displayName: "Instant (English)", language: "English", hosting: "hub", sizeBytes: 640000000, recommended: true, wanted: true },
      { id: "parakeet-tdt", engine: "tdt", installed: false, isStreaming: false, displayName: "Standard (25 languages)", language: "25 European languages", hosting: "hub", sizeBytes: 1200000000, recommended: false, wanted: false },
    ],
    included_downloads_status: { state: "ready", sentence: "The included models are downloaded." },
    list_local_cleanup_models: [
      {
        size: "small", recommended: true, modelId: "qwen-small", displayName: "Small cleanup model", license: "Apache-2.0", downloadBytes: 1100000000, installed: true,
        installedBytes: 1100000000, memory: { gpuMb: null, cpuMb: 1800 }, backend: { id: "cpu", isGpu: false, device: null, deviceTotalMib: null, memoryMb: 1800 },
        runtimeInstalled: true, included: true, inUse: true,
      },
      {
        size: "large", recommended: false, modelId: "qwen-large", displayName: "Large cleanup model", license: "Apache-2.0", downloadBytes: 4700000000, installed: false,
        installedBytes: null, memory: { gpuMb: 5200, cpuMb: 6400 }, backend: null, runtimeInstalled: true, included: false, inUse: false,
      },
    ],
    assistant_clients: [
      { client: "claude_desktop", name: "Claude Desktop", state: { state: "connected" }, actions: [{ action: "remove", confirm: true }], snippet: { client: "Claude Desktop", place: "", text: "" } },
      { client: "cursor", name: "Cursor", state: { state: "notConnected" }, actions: [{ action: "connect", confirm: false }], snippet: { client: "Cursor", place: "", text: "" } },
    ],
    assistant_connections: { listener: { state: "listening" }, rows: [] },
    assistant_connect_plan: {
      client: "claude_desktop", action: "remove", way: "file", target: "~/.config/Claude/claude_desktop_config.json",
      text: "(the \"velto\" entry is taken out)", replaces: null, warning: null,
    },
    get_calendar_facts: sampleCalendarFacts(),
    list_calendar_today: {
      meetings: [
        { choiceId: "google/1797591600000/ev1", start: "10:00", title: "Design review", meta: "In 12 min · 4 people", recurring: true },
        { choiceId: "google/1797606000000/ev2", start: "14:00", title: "Call with Studio Nord", meta: "2 people", recurring: false },
      ],
      status: "Checked at 09:47",
      empty: null,
    },
    list_calendar_around_now: {
      meetings: [{ choiceId: "google/1797591600000/ev1", start: "10:00", title: "Design review", meta: "In 12 min · 4 people", recurring: true }],
      status: "Checked at 09:47",
      empty: null,
    },
    get_calendar_prompt: null,
    choose_calendar_meeting: {
      promptId: "01JFPROMPT", choiceId: "google/1797591600000/ev1", title: "Design review", body: "In 12 min · 4 people",
      names: ["Marta", "Jonas", "Ines"], recurring: true, scheduleUntilMs: 4102444800000,
    },
    meeting_detail: sampleMeetingDetail(),
    copy_meeting_markdown: "# Weekly planning\n\n- Ship the beta on Friday.",
    export_meeting_markdown: "/home/ann/Documents/Meeting transcript.md",
    get_prompt_preview: {
      promptVersion: "cleanup/v3",
      system: "You clean up dictated text. Fix punctuation and capitalisation, remove filler words, keep the speaker's words and meaning.",
      user: "<transcript>\nso anyway I think we should push the release to friday\n</transcript>",
      transcriptIsSample: true,
      editable: false,
    },
    get_meeting_prompt_preview: {
      promptVersion: "meeting-summary/v4",
      system: "You write short, faithful notes of a meeting from its transcript.",
      user: "Me: Right, shall we start with the release?\nSpeaker 1: The build went up last night, so the notes are the only thing left.\nMe: Then I'll write the release note tomorrow morning.",
    },
    paste_check_facts: {
      appVersion: "0.9.0", osVersion: "Debian GNU/Linux 12", accessibility: null, temporaryLocation: null, lastCause: "paste_keystroke_failed",
      lastAtUnixMs: Date.UTC(2026, 11, 18, 9, 12), recentOutcomes: ["clipboard_fallback", "pasted", "pasted", "no_speech"],
      details: "Velto 0.9.0\nOS: linux Debian GNU/Linux 12\nAccessibility: not_applicable\nTemporary location: not_applicable\nLast fallback: paste_keystroke_failed\nRecent outcomes: clipboard_fallback, pasted, pasted, no_speech",
    },
    get_permission_guidance_snapshot: {
      items: [
        { kind: "microphone", copy: { state: "granted", headline: "Microphone: allowed", detail: "Velto can hear your microphone.", fixes: [] } },
        { kind: "notifications", copy: { state: "not_determined", headline: "Notifications: not asked yet", detail: "Velto tells you when a meeting is about to start.", fixes: ["request"] } },
        { kind: "meetingAudio", copy: { state: "unknown", headline: "Meeting audio: not tested", detail: "Velto records the other side of a call from this computer's sound output.", fixes: ["test"] } },
      ],
    },
    list_meetings: [
      {
        id: "m1", startedAtUnixMs: Date.UTC(2026, 11, 17, 9, 0), endedAtUnixMs: Date.UTC(2026, 11, 17, 9, 32), durationMs: 1920000, state: "complete", interruption: null,
        notes: "written", tracks: ["microphone", "loopback"], utteranceCount: 212, speakerCount: 3, title: "Weekly planning", notesTitle: "Weekly planning", openActionItems: 2,
        project: "Harbour", tags: [], wordsGivable: false,
      },
      {
        id: "m2", startedAtUnixMs: Date.UTC(2026, 11, 15, 14, 0), endedAtUnixMs: Date.UTC(2026, 11, 15, 14, 12), durationMs: 720000, state: "complete", interruption: null,
        notes: "written", tracks: ["microphone", "loopback"], utteranceCount: 64, speakerCount: 2, title: null, notesTitle: "Call with Studio Nord", openActionItems: 0,
        project: null, tags: [], wordsGivable: false,
      },
    ],
    list_unreadable_meetings: [],
    meeting_notes_model_status: { modelId: "qwen3-5-4b-q4-k-m", displayName: "Qwen3.5 4B", capability: { kind: "ready" }, blocker: null },
    list_saved_voices: [
      { personId: "p1", name: "Marta", voiceprints: 4, lastSeenUnixMs: Date.UTC(2026, 11, 17, 9, 30) },
      { personId: "p2", name: "Jonas", voiceprints: 2, lastSeenUnixMs: Date.UTC(2026, 11, 15, 14, 10) },
    ],
    get_release_notes: {
      notes: {
        version: "0.9.0",
        headline: "Meetings get notes, and dictation learns your words.",
        features: [
          { icon: "notes", title: "Meeting notes", body: "A summary, decisions and action items after every meeting.", pane: "meetings_past" },
          { icon: "sparkle", title: "Your words", body: "Teach Velto how you spell names and terms.", pane: "dictation_words" },
          { icon: "shield", title: "Stays on this computer", body: "Speech is recognised locally.", pane: null },
        ],
        also: "And many small fixes.",
      },
      label: "0.9",
      runningLabel: "0.9",
      fixes: ["The overlay no longer stays up after a short tap."],
      seen: false,
    },
    get_app_info: { version: "0.9.0", gitSha: "3213eb7", buildTimestamp: "2026-12-18T10:54Z" },
    get_updater_check_status: {
      lastCheckUnixSecs: 1797580800, lastCheckError: null, availableVersion: null, availableLabel: null, availableNotes: null, availableFixes: [],
      platformSupportsInstall: true, releasePageUrl: null, installWaits: null,
    },
    third_party_licences: {
      models: [
        { name: "Silero VAD", job: "voice activity", license: "MIT License", licenseShort: "MIT", text: "" },
        { name: "Nemotron streaming", job: "speech recognition", license: "NVIDIA Open Model License", licenseShort: "NVIDIA OML", text: "" },
      ],
    },
  };
}

export function sampleCalendarFacts(): CalendarFacts {
  return {
    rows: [
      {
        provider: "google", available: true, state: "connected", hint: "ann@example.org", note: null, account: "ann@example.org",
        calendars: [{ id: "primary", name: "Ann", selected: true }, { id: "team", name: "Team", selected: false }], verbs: ["disconnect"],
      },
      {
        provider: "microsoft", available: true, state: "not_connected", hint: "Not connected.", note: "Work accounts may need their IT team to approve Velto.",
        account: null, calendars: [], verbs: ["connect"],
      },
      { provider: "apple", available: false, state: "unavailable", hint: "Not available in this build.", note: null, account: null, calendars: [], verbs: [] },
    ],
    notifications: "not_applicable",
    prompt: null,
    scheduled: { armed: null, note: null },
  };
}

const LINES: [string, "microphone" | "loopback", string | null, string][] = [
  ["Ann", "microphone", "Ann", "Right, shall we start with the release?"],
  ["Speaker 1", "loopback", "Marta", "The build went up last night, so the notes are the only thing left."],
  ["Ann", "microphone", "Ann", "Then I'll write the release note tomorrow morning."],
  ["Speaker 2", "loopback", null, "Could you also send the changelog to the support team before lunch?"],
  ["Speaker 1", "loopback", "Marta", "And we ship the beta on Friday, unless the installer tests fail again."],
];

export function sampleMeetingDetail(): MeetingDetail {
  const row: MeetingListItem = {
    id: "m1", startedAtUnixMs: Date.UTC(2026, 11, 17, 9, 0), endedAtUnixMs: Date.UTC(2026, 11, 17, 9, 32), durationMs: 1920000, state: "complete",
    interruption: null, notes: "written", tracks: ["microphone", "loopback"], utteranceCount: 5, speakerCount: 3, title: "Weekly planning",
    notesTitle: null, openActionItems: 2, project: "Harbour", tags: ["release"], wordsGivable: true,
  };
  const utterances: UtteranceView[] = LINES.map(([label, track, displayName, text], i) => ({
    id: `m1:${i + 1}`, track, atMs: i * 21_000, durationMs: 6_000, label, provisional: false, partial: false, displayName, linkName: null, revision: 0, text,
  }));
  return {
    row,
    utterances,
    speakerSpans: utterances.map((u) => ({ speaker: u.label, startMs: u.atMs, endMs: u.atMs + u.durationMs })),
    gaps: [{ track: "loopback", kind: "capture_loss", atMs: 50_000, lengthMs: 3_000, repair: "repaired" }],
    notes: {
      title: "Weekly planning",
      tldr: "The beta ships on Friday; the release note and changelog are the last pieces.",
      details: "- The build is up.\n- Ann writes the release note tomorrow.\n- The changelog goes to support before lunch.",
      outdated: false,
      writtenAtMs: Date.UTC(2026, 11, 17, 9, 35),
    },
    actionItems: [
      { id: "m1:1", text: "Write the release note", saidBy: "Ann", saidByUtteranceId: "m1:3", saidByAtMs: 42_000, assignee: "Ann", due: "tomorrow morning", flagged: null, state: "confirmed" },
      { id: "m1:2", text: "Send the changelog to support", saidBy: "Speaker 2", saidByUtteranceId: "m1:4", saidByAtMs: 63_000, assignee: null, due: "before lunch", flagged: null, state: "candidate" },
      { id: "m1:3", text: "Book the launch call", saidBy: null, saidByUtteranceId: null, saidByAtMs: null, assignee: null, due: null, flagged: null, state: "done" },
    ],
    summaryLine: "32 min · 5 lines · 3 speakers",
    speakers: [
      { localId: 0, label: "Ann", band: "me", displayName: "Ann", linkName: null, linkPersonId: null, turns: 2, remembered: true, voiceprints: 0 },
      { localId: 1, label: "Speaker 1", band: "identified", displayName: "Marta", linkName: "Marta", linkPersonId: "p1", turns: 2, remembered: true, voiceprints: 4 },
      { localId: 2, label: "Speaker 2", band: "suggested", displayName: null, linkName: "Jonas", linkPersonId: "p2", turns: 1, remembered: false, voiceprints: 2 },
    ],
    inviteNames: ["Marta", "Jonas"],
    itemsEdited: true,
    tagLimit: 10,
    context: { text: "Release planning for the beta.", changed: false, wordLimit: 150, charLimit: 1000 },
    notesFailure: null,
    missingLines: 0,
  };
}
