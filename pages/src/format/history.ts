// Texts of the history view's rows.

export const ROW_PREVIEW_LENGTH = 100;

export function format_duration(ms: number): string {
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m${s % 60}s`;
}

function same_local_date(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// Hour and minute in the web view's locale (12- or 24-hour as it writes them); rows of
// other days also carry the short month name and the day.
export function format_history_time(seconds: number, now: Date = new Date(), locale?: string): string {
  const when = new Date(seconds * 1000);
  const time = when.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  if (same_local_date(when, now)) return time;
  const day = when.toLocaleDateString(locale, { month: "short", day: "numeric" });
  return `${day} ${time}`;
}

// A stored failure is kept as "[Error: ...]"; it is shown without its brackets.
export function is_error_text(text: string): boolean {
  return text.startsWith("[Error:");
}

export function error_row_text(text: string): string {
  return text.slice(1, -1);
}

export function row_display_text(text: string, expanded: boolean): string {
  if (expanded || text.length <= ROW_PREVIEW_LENGTH) return text;
  return `${text.slice(0, ROW_PREVIEW_LENGTH)}...`;
}

// Today's date as the about view shows it: 12/14/2026.
export function format_us_date(date: Date): string {
  return date.toLocaleDateString("en-US", { month: "2-digit", day: "2-digit", year: "numeric" });
}
