// The overlay shows a failed dictation's error in the interface language. The native side
// sends its own English texts; each one it may send is a template here whose {name} parts
// vary and are shown as they stand. A text no template matches (a library's own words, or
// a message this table does not know yet) is shown as it came.

// Template of the native text -> translation key. The English table holds each template
// with {{name}} for {name}, so English shows exactly what the native side sent.
export const ERROR_TEXTS: ReadonlyArray<readonly [template: string, key: string]> = [
  [
    "On-device recognition knows English only: choose English or store an access token",
    "overlay.error.device_english_only",
  ],
  ["On-device recognition needs the package {package}", "overlay.error.device_package_missing"],
  ["On-device recognition could not load its model", "overlay.error.device_model_failed"],
  ["On-device recognition failed", "overlay.error.device_failed"],
  ["Streaming transcription timed out ({n}s)", "overlay.error.timed_out"],
  ["Streaming session result missing", "overlay.error.result_missing"],
  ["Failed to connect to ASR WebSocket (streaming)", "overlay.error.asr_connect_failed"],
  ["Failed to connect to Polish WebSocket", "overlay.error.polish_connect_failed"],
  ["Failed to send StartTranscription (streaming)", "overlay.error.start_send_failed"],
  ["Failed to send session.create", "overlay.error.polish_start_send_failed"],
  ["ASR error on start: {detail}", "overlay.error.asr_start_error"],
  ["ASR returned empty result (sent {n} chunks)", "overlay.error.asr_empty_result"],
  ["Polish streaming service returned no result (sent {n} audio chunks)", "overlay.error.polish_no_result"],
  ["Cannot read the access token: {detail}", "overlay.error.token_unreadable"],
  ["No access token: sign in first", "overlay.error.no_token"],
];

export type Translate = (key: string, values: Record<string, string>) => string;

export type MatchedError = { key: string; values: Record<string, string> };

type Pattern = { regex: RegExp; names: string[]; key: string };

const escapeRegex = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// A variable part is at least one character of anything, line breaks included (a library's
// detail may hold them); the anchors make the literal parts decide.
function compile(template: string, key: string): Pattern {
  const names: string[] = [];
  const source = template
    .split(/\{(\w+)\}/)
    .map((part, i) => {
      if (i % 2 === 0) return escapeRegex(part);
      names.push(part);
      return "([\\s\\S]+?)";
    })
    .join("");
  return { regex: new RegExp(`^${source}$`), names, key };
}

const PATTERNS: readonly Pattern[] = ERROR_TEXTS.map(([template, key]) => compile(template, key));

// The translation key and the variable parts of a native error text, or null.
export function match_error_text(text: string): MatchedError | null {
  for (const { regex, names, key } of PATTERNS) {
    const found = regex.exec(text);
    if (found) return { key, values: Object.fromEntries(names.map((name, i) => [name, found[i + 1]])) };
  }
  return null;
}

// The text the overlay shows for a native error text.
export function shown_error_text(text: string, translate: Translate): string {
  const matched = match_error_text(text);
  return matched ? translate(matched.key, matched.values) : text;
}
