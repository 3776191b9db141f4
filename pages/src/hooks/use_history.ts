// The history list and what its rows do: reload on history-updated, copy, retry, delete,
// clear; and the clearing of all data, which empties it too.
import { useCallback, useEffect, useRef, useState } from "react";
import { call } from "../commands";
import { writeText } from "../shell";
import type { HistoryEntry } from "../history";
import { error_text, type ErrorMessage } from "./use_error_message";
import { useEvents } from "./use_events";
import { useLater } from "./use_later";

export const COPIED_SHOWN_MS = 1500;

// What the history view draws of the list and the row buttons' actions.
export type HistoryList = {
  history: readonly HistoryEntry[];
  expanded_id: number | null;
  copied_id: number | null;
  // The rows whose retry is running: their Retry is no button until it ends.
  retrying_ids: ReadonlySet<number>;
  on_toggle_expanded: (id: number) => void;
  on_copy: (entry: HistoryEntry) => void;
  on_retry: (entry: HistoryEntry) => void;
  on_delete: (entry: HistoryEntry) => void;
  on_clear: () => void;
};

export type PageHistory = {
  list: HistoryList;
  // A refusal stays in the red box until something replaces it.
  clear_all_data: () => void;
};

// Clears a row mark only when no other row took it over meanwhile.
const unless_moved = (id: number) => (current: number | null) => (current === id ? null : current);

const with_id = (id: number) => (ids: ReadonlySet<number>) => new Set(ids).add(id);
const without_id = (id: number) => (ids: ReadonlySet<number>) => {
  const rest = new Set(ids);
  rest.delete(id);
  return rest;
};

// The rows as get_history last sent them, and the commands that change them.
function useRows(errors: Pick<ErrorMessage, "show">) {
  const [history, setHistory] = useState<HistoryEntry[]>([]);

  const reload_history = useCallback(async () => {
    try {
      const rows = await call("get_history");
      if (Array.isArray(rows)) setHistory(rows);
    } catch {
      // The list stays as it was.
    }
  }, []);

  useEffect(() => void reload_history(), [reload_history]);
  useEvents({ "history-updated": () => void reload_history() });

  const on_delete = (entry: HistoryEntry) => {
    call("delete_history_entry", { id: entry.id })
      .then(() => setHistory((rows) => rows.filter((row) => row.id !== entry.id)))
      .catch(() => {});
  };

  const on_clear = () => {
    call("clear_history")
      .then(() => setHistory([]))
      .catch(() => {});
  };

  const clear_all_data = () => {
    call("clear_all_data")
      .then(() => setHistory([]))
      .catch((error) => errors.show(error_text(error)));
  };

  return { history, reload_history, on_delete, on_clear, clear_all_data };
}

// The expanded, copied and retrying marks of the rows, and the buttons that set them.
function useRowMarks(reload_history: () => Promise<void>) {
  const [expandedId, setExpandedId] = useState<number | null>(null);
  const [copiedId, setCopiedId] = useState<number | null>(null);
  const [retryingIds, setRetryingIds] = useState<ReadonlySet<number>>(() => new Set());
  // Known at once, before the page draws the spinner: a second click that comes first is
  // ignored all the same.
  const retrying = useRef(new Set<number>());
  const later = useLater();

  const on_copy = (entry: HistoryEntry) => {
    writeText(entry.text)
      .then(() => {
        setCopiedId(entry.id);
        later(COPIED_SHOWN_MS, () => setCopiedId(unless_moved(entry.id)));
      })
      .catch(() => {});
  };

  // One retry per row at a time: each one is a paid recognition of the recording.
  const retry = async (entry: HistoryEntry) => {
    if (retrying.current.has(entry.id)) return;
    retrying.current.add(entry.id);
    setRetryingIds(with_id(entry.id));
    try {
      await call("retry_transcription", { id: entry.id });
      await reload_history();
    } catch (error) {
      console.error("Retry failed:", error);
    } finally {
      retrying.current.delete(entry.id);
      setRetryingIds(without_id(entry.id));
    }
  };

  return {
    expanded_id: expandedId,
    copied_id: copiedId,
    retrying_ids: retryingIds,
    on_toggle_expanded: (id: number) => setExpandedId((current) => (current === id ? null : id)),
    on_copy,
    on_retry: (entry: HistoryEntry) => void retry(entry),
  };
}

export function useHistory(errors: Pick<ErrorMessage, "show">): PageHistory {
  const { history, reload_history, on_delete, on_clear, clear_all_data } = useRows(errors);
  const marks = useRowMarks(reload_history);
  return { list: { history, ...marks, on_delete, on_clear }, clear_all_data };
}
